// Address text and numbers: the four parts of an address are pieces of the
// text, and the number readers agree with one another.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fidonet/address.h"
#include "memory_host.h"
#include "misc/misc.h"

using namespace kestrix;

// Splits arbitrary bytes into address parts, then puts the whole text and each part through the
// three number readers; a failed check aborts, so returning 0 means the input passed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string zone = GetZone(text), net = GetNet(text), node = GetNode(text),
                    point = GetPoint(text);
  for (const std::string* part : {&zone, &net, &node, &point}) {
    FUZZ_CHECK(part->size() <= 255);
    // An empty part passes, as find gives 0 for it.
    FUZZ_CHECK(text.find(*part) != std::string::npos);
  }
  FUZZ_CHECK(text.compare(0, zone.size(), zone) == 0);
  FUZZ_CHECK(zone.find(':') == std::string::npos && net.find('/') == std::string::npos);
  FUZZ_CHECK(node.find('.') == std::string::npos);

  for (const std::string* s : {&text, &zone, &net, &node, &point}) {
    std::int16_t value = 0;
    std::int32_t form = 0;
    bool parsed = ParseNum(*s, &value);
    bool isForm = IsNumberForm(*s, &form);
    FUZZ_CHECK(!parsed || (isForm && form == value));
    // Text in number form may be refused only for its range: 32768 may fail to parse, 32767 may
    // not.
    FUZZ_CHECK(parsed || !isForm || form < -32768 || form > 32767);
    FUZZ_CHECK(StrToNum(*s) == (parsed ? value : 0));
  }
  if (size >= 2) {
    // Low byte first, and the cast wraps: FF FF makes 65535, then -1, so negative numbers make the
    // round trip too.
    std::int16_t n = static_cast<std::int16_t>(data[0] | data[1] << 8);
    std::int16_t back = 0;
    FUZZ_CHECK(ParseNum(IntStr(n, 0), &back) && back == n);
  }
  return 0;
}
