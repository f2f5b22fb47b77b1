#!/usr/bin/env bash
# The exports of VELK_VIEW_SDK.dll are exactly those of its .def file, the one list of them: each
# name undecorated at its ordinal, no other name and no entry without a name. The .def itself
# numbers its names 1 to N in their byte order, and holds the expected number of them.
# Usage: check_exports.sh <objdump> <VELK_VIEW_SDK.dll> <VELK_VIEW_SDK.def> <expected count>
set -eu
objdump=$1 dll=$2 def=$3 expected=$4

# The .def: "    Name@bytes @ordinal" under EXPORTS; anything else there is not understood.
names=() ordinals=()
in_exports=0
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%%;*}
  [ -n "${line//[[:space:]]/}" ] || continue
  if [[ $line =~ ^EXPORTS[[:space:]]*$ ]]; then in_exports=1; continue; fi
  [ $in_exports -eq 1 ] || continue
  if [[ $line =~ ^[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)@[0-9]+[[:space:]]+@([0-9]+)[[:space:]]*$ ]]; then
    names+=("${BASH_REMATCH[1]}")
    ordinals+=("${BASH_REMATCH[2]}")
  else
    echo "the .def has an entry this check does not know: '$line'"
    exit 1
  fi
done < "$def"
[ ${#names[@]} -eq "$expected" ] || { echo "the .def lists ${#names[@]} names, expected $expected"; exit 1; }
sorted=$(printf '%s\n' "${names[@]}" | LC_ALL=C sort)
for i in "${!names[@]}"; do
  want=$(echo "$sorted" | grep -nx "${names[$i]}" | cut -d: -f1)
  [ "${ordinals[$i]}" = "$want" ] || { echo "the .def gives ${names[$i]} ordinal ${ordinals[$i]}, its byte order gives $want"; exit 1; }
done

# The DLL, as objdump -p shows its export table.
table=$("$objdump" -p "$dll")
base=$(echo "$table" | sed -nE 's/^Export Address Table -- Ordinal Base ([0-9]+).*/\1/p' | head -1)
[ -n "$base" ] || { echo "no export table"; exit 1; }
# "Export Address Table  0000001e": the number of entries (hex), named or not.
entries=$(echo "$table" | awk '/^[[:space:]]*Export Address Table[[:space:]]+[0-9a-fA-F]+$/ {print $NF; exit}')
[ -n "$entries" ] || { echo "no size of the export address table"; exit 1; }
[ $((16#$entries)) -eq "$expected" ] || { echo "$((16#$entries)) entries in the export address table, expected $expected"; exit 1; }
# Entries of the address table: "[   0] +base[   1] 2750 Export RVA".
addressed=$(echo "$table" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' |
  sed -nE 's/^[[:space:]]*\[ *[0-9]+\] \+base\[ *([0-9]+)\].*/\1/p')
[ "$(echo "$addressed" | grep -c .)" -eq "$expected" ] || { echo "the address table lists other than $expected ordinals"; exit 1; }
# Lines of the name table: "[   0] VELK_VIEW_Init", the number being ordinal - base.
exported=$(echo "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]*\[ *[0-9]+\] [^ ]+$' || true)
[ -n "$exported" ] || { echo "no named exports"; exit 1; }
count=0
while read -r line; do
  name=$(echo "$line" | awk '{print $NF}')
  index=$(echo "$line" | sed -E 's/^\[ *([0-9]+)\].*/\1/')
  ord=$((index + base))
  case "$name" in *@*) echo "decorated export $name"; exit 1 ;; esac
  want=0
  for i in "${!names[@]}"; do [ "${names[$i]}" = "$name" ] && want=${ordinals[$i]}; done
  [ "$want" -gt 0 ] || { echo "unexpected export $name"; exit 1; }
  [ $ord -eq "$want" ] || { echo "$name at ordinal $ord, expected $want"; exit 1; }
  echo "$addressed" | grep -qx "$ord" || { echo "$name has no address at ordinal $ord"; exit 1; }
  echo "ok $ord $name"
  count=$((count + 1))
done <<< "$exported"
[ $count -eq "$expected" ] || { echo "$count named exports, expected $expected"; exit 1; }
echo "$count named exports at their ordinals, no other entry"
