# Libraries the simulated peers use beyond the defaults (included by tests/peers/CMakeLists.txt).
# libgsm: the talk peer decodes the talk audio it receives, as a media server would.
target_link_libraries(velk_peers PUBLIC dep_gsm)
