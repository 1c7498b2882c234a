// The redo journal's reader, which a stopped run's file reaches: whatever the
// bytes, it reads a journal or refuses it, and what it reads is a journal it
// would write itself, entry for entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrix/journal.h"
#include "memory_host.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto entries = DecodeJournal(bytes);
  if (!entries) return 0;
  for (const JournalEntry& e : *entries) {
    FUZZ_CHECK(!e.path.empty());
    using K = JournalEntry::Kind;
    const bool message = e.kind == K::MarkSent || e.kind == K::Kill;
    FUZZ_CHECK(message == e.temp.empty());
    // A publication carries its staged copy's stamp, and its source with
    // that source's stamp or neither; a step waits only for steps before
    // it, each named once, in order.
    const bool publication = e.kind == K::Publish || e.kind == K::PublishOver;
    FUZZ_CHECK(publication ? e.stamp.has_value() : true);
    FUZZ_CHECK(e.source.empty() != e.sourceStamp.has_value());
    FUZZ_CHECK(publication || e.source.empty());
    const std::size_t at = static_cast<std::size_t>(&e - entries->data());
    for (std::size_t i = 0; i < e.after.size(); ++i) {
      FUZZ_CHECK(e.after[i] < at);
      FUZZ_CHECK(i == 0 || e.after[i - 1] < e.after[i]);
    }
  }
  // Written again, it reads back as the same entries.
  auto again = DecodeJournal(EncodeJournal(*entries));
  FUZZ_CHECK(again.has_value() && *again == *entries);
  // A journal that was read is whole: one byte less is none.
  FUZZ_CHECK(!DecodeJournal(bytes.substr(0, bytes.size() - 1)).has_value());
  return 0;
}
