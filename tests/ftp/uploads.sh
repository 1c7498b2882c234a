# shellcheck shell=bash
# Sourced by tests/ftp/run and tests/ftp/uploader: the files a feed uploads,
# each with contents of its own.
#
#   make_packet FILE NODE BYTES   a packet from 1:100/NODE to 1:234/1: the
#                                 58-byte header, BYTES of random bytes none
#                                 of which is zero, and the two zero bytes
#                                 that end a packet. Cut anywhere past its
#                                 header it does not end so.
#   make_bundle FILE NODE BYTES   an ArcMail bundle: a ZIP archive of two
#                                 such packets, about BYTES in all, stored
#   make_text FILE BYTES          a file of no format that shows its end
#                                 (a .TIC, say): random text

# Two bytes, little-endian, as printf escapes.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }

make_packet() {
  local file=$1 node=$2 bytes=$3
  {
    # Origin and destination node, the date (2026, December 24th, noon),
    # baud, packet type 2, origin and destination net, product and serial,
    # password, the zones, and the header's filler: 58 bytes.
    # shellcheck disable=SC2059  # the escapes are made here
    printf "$(le16 "$node")$(le16 1)$(le16 2026)$(le16 11)$(le16 24)$(le16 12)$(le16 0)$(le16 0)$(le16 0)$(le16 2)$(le16 100)$(le16 234)"
    printf '\xfe\x00KESTRIX\0'
    # shellcheck disable=SC2059
    printf "$(le16 1)$(le16 1)"
    head -c 20 /dev/zero
    head -c "$bytes" /dev/urandom | tr -d '\000'
    printf '\0\0'
  } >"$file"
}

make_bundle() {
  local file=$1 node=$2 bytes=$3 dir
  dir=$(mktemp -d "$file.XXXXXX")
  make_packet "$dir/$(printf '%08X' $((RANDOM * 32768 + RANDOM))).PKT" "$node" $((bytes / 2))
  make_packet "$dir/$(printf '%08X' $((RANDOM * 32768 + RANDOM))).PKT" "$node" $((bytes - bytes / 2))
  (cd "$dir" && zip -q -X -0 bundle.zip ./*.PKT)
  mv "$dir/bundle.zip" "$file"
  rm -rf "$dir"
}

make_text() {
  head -c "$2" /dev/urandom | base64 -w 76 >"$1"
}
