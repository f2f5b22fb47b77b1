#!/usr/bin/env bash
# Every export of VELK_VIEW_SDK.dll has an undecorated name at the ordinal that its position
# among the library's thirty names in byte order gives it; the test hook stays nameless.
set -eu
dll=$1
names=(VELK_VIEW_Capture VELK_VIEW_ChangeSpeed VELK_VIEW_CloseAudioListen VELK_VIEW_CloseAudioTalk
  VELK_VIEW_Connect VELK_VIEW_DisConnect VELK_VIEW_GetCameraInfo VELK_VIEW_GetCameraInfoValue
  VELK_VIEW_GetCameraValue VELK_VIEW_GetNodeInfo VELK_VIEW_GetNodeInfoValue VELK_VIEW_GetNodeValue
  VELK_VIEW_HScroll VELK_VIEW_Init VELK_VIEW_InitPlayBack VELK_VIEW_InitRealPlay VELK_VIEW_InitRealPlayEX
  VELK_VIEW_Login VELK_VIEW_OpenAudioListen VELK_VIEW_OpenAudioTalk VELK_VIEW_PTZControl VELK_VIEW_Pause
  VELK_VIEW_RealPlay VELK_VIEW_ReleasePlayBack VELK_VIEW_SaveToAVI VELK_VIEW_SetPBCameraInfo
  VELK_VIEW_SetPlayParam VELK_VIEW_StartPlayBack VELK_VIEW_StopPlayBack VELK_VIEW_StopRealPlay)
sorted=$(printf '%s\n' "${names[@]}" | LC_ALL=C sort)
[ "$sorted" = "$(printf '%s\n' "${names[@]}")" ] || { echo "name list is not in byte order"; exit 1; }
table=$(i686-w64-mingw32-objdump -p "$dll")
base=$(echo "$table" | awk '/^Ordinal Base/ {print $3; exit}')
# Lines of the name table: "[   0] VELK_VIEW_Init", the number being ordinal - base.
exported=$(echo "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]*\[ *[0-9]+\] [^ ]+$' || true)
[ -n "$exported" ] || { echo "no named exports"; exit 1; }
[ -n "$base" ] || { echo "no ordinal base"; exit 1; }
count=0
while read -r line; do
  name=$(echo "$line" | awk '{print $NF}')
  index=$(echo "$line" | sed -E 's/^\[ *([0-9]+)\].*/\1/')
  ord=$((index + base))
  case "$name" in *@*) echo "decorated export $name"; exit 1 ;; esac
  want=0
  for i in "${!names[@]}"; do [ "${names[$i]}" = "$name" ] && want=$((i + 1)); done
  [ $want -gt 0 ] || { echo "unexpected export $name"; exit 1; }
  [ $ord -eq $want ] || { echo "$name at ordinal $ord, expected $want"; exit 1; }
  echo "ok $ord $name"
  count=$((count + 1))
done <<< "$exported"
echo "$table" | grep -qE '\] VELK_VIEW_Init$' || { echo "VELK_VIEW_Init not exported"; exit 1; }
[ $count -eq ${#names[@]} ] || { echo "$count named exports, expected ${#names[@]}"; exit 1; }
echo "$count named exports at their ordinals"
