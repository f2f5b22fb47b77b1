# Prints deb822 deb-src stanzas derived from the machine's configured "deb" entries for the
# release named by $1 (one stanza per archive URI), reading deb822 .sources files and one-line
# .list files alike. Prints nothing when no such entry is configured.
derive_deb_src() {
  local codename=$1; shift
  local files=("$@")
  awk -v codename="$codename" '
    function flush() {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" && uris != "") {
        n = split(suites, s, /[ \t]+/)
        for (i = 1; i <= n; i++) if (s[i] == codename) {
          m = split(uris, u, /[ \t]+/)
          for (j = 1; j <= m; j++) if (u[j] != "") emit(u[j], comps, signed)
        }
      }
      types = ""; uris = ""; suites = ""; comps = ""; signed = ""; enabled = ""; last = ""
    }
    function emit(uri, c, sb,   key) {
      key = uri
      if (key in seen) return
      seen[key] = 1
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri, codename, (c == "" ? "main" : c)
      if (sb != "") printf "Signed-By: %s\n", sb
      printf "\n"
    }
    FNR == 1 { if (NR > 1 && mode == "822") flush(); mode = (FILENAME ~ /\.sources$/) ? "822" : "line" }
    mode == "822" {
      if ($0 ~ /^[ \t]*#/) next
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^[ \t]/) { if (last == "signed-by") signed = signed "\n" $0; next }
      k = tolower(substr($0, 1, index($0, ":") - 1)); v = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", v); last = k
      if (k == "types") types = v; else if (k == "uris") uris = v; else if (k == "suites") suites = v
      else if (k == "components") comps = v; else if (k == "signed-by") signed = v
      else if (k == "enabled") enabled = tolower(v)
      next
    }
    mode == "line" {
      sub(/#.*/, "")
      if ($1 != "deb") next
      f = 2; sb = ""
      if ($2 ~ /^\[/) {
        opts = ""
        for (f = 2; f <= NF; f++) { opts = opts " " $f; if ($f ~ /\]$/) { f++; break } }
        if (match(opts, /signed-by=[^] \t]+/)) sb = substr(opts, RSTART + 10, RLENGTH - 10)
      }
      uri = $f; suite = $(f + 1); c = ""
      for (g = f + 2; g <= NF; g++) c = c (c == "" ? "" : " ") $g
      if (suite == codename) emit(uri, c, sb)
    }
    END { if (mode == "822") flush() }
  ' "${files[@]}"
}
