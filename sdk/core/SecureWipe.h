// Zeroing of secrets (passwords, digests, login frames) in a way the compiler keeps: a plain
// memset of memory that is freed or goes out of scope right after is a dead store it may drop.
#pragma once
#include <cstddef>
#include <string>

// Sets size bytes at data to zero. data may be null when size is 0.
void SecureWipe(void* data, size_t size);
// Sets every character of s to zero, then empties s.
void SecureWipe(std::string& s);
