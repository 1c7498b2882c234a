// The crash harness's judgement of a packet D'Bridge appended to: each part
// must be out once or still queued, and a message only marked once the part
// that carries it is out. A wrong judgement here would blame the program for
// what a correct run does, or pass what loses mail.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "crash/mail_system.h"
#include "support/scratch.h"

namespace kestrix::testing {
namespace {

// One feed, one packet queued with message 1, to which D'Bridge then
// appended message 2.
MailSystem AppendedPacket() {
  MailSystem s;
  s.outbound = {"c/OUT"};
  s.fetched = {"fetched"};
  QueuedItem p{"packet",
               1,
               ItemKind::Packet,
               true,
               "c/PKT/N-00106I.005",
               "c/PKT/Q-00106I.005",
               "",
               ItemBytes("packet", 100)};
  p.appended.push_back({"message 2 appended", ItemBytes("message 2, packed", 60)});
  s.items.push_back(p);
  s.messages.push_back({1, 0, false, MessageBytes(1, 0x0101), "N M P1 1:234/1.0 1:234/5.0"});
  StoredMessage m2{2, 0, false, MessageBytes(2, 0x0101), "N M P2 1:234/1.0 1:234/5.0"};
  m2.part = 1;
  s.messages.push_back(m2);
  s.otherFiles["c/PKT/Q-00106I.005"] = s.messages[0].queueLine + "\r\n" + m2.queueLine + "\r\n";
  return s;
}

struct Outcome {
  const char* name;
  std::vector<std::size_t> outbound, fetched;  // versions of the packet there
  int source;                                  // the version the source holds, -1 gone
  std::vector<int> marked;                     // messages marked sent
  std::vector<std::string> lost, doubled;      // what the check must name
  bool wronglyMarked;
};

const Outcome kOutcomes[] = {
    {"the whole goes once, the old copy dropped", {1}, {}, -1, {1, 2}, {}, {}, false},
    {"fetched counts as out", {}, {1}, -1, {1, 2}, {}, {}, false},
    {"the old copy goes, the whole stays queued", {0}, {}, 1, {1}, {}, {}, false},
    {"the old copy and the whole go", {0}, {1}, -1, {1, 2}, {}, {"packet"}, false},
    {"the old copy goes and the source is deleted",
     {0},
     {},
     -1,
     {1},
     {"message 2 appended"},
     {},
     false},
    {"message 2 marked on the old copy", {0}, {}, 1, {1, 2}, {}, {}, true},
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.name;
}

class AppendedPacketTest : public ::testing::TestWithParam<Outcome> {};

TEST_P(AppendedPacketTest, EachPartIsJudgedOnItsOwn) {
  const Outcome& o = GetParam();
  const MailSystem s = AppendedPacket();
  ScratchDir dir;
  WriteMailSystem(dir.Path(), s);
  const QueuedItem& packet = s.items[0];
  std::filesystem::remove(dir.Path() / packet.source);
  if (o.source >= 0)
    WriteHostBytes(dir.Path() / packet.source,
                   ItemVersion(packet, static_cast<std::size_t>(o.source)));
  int n = 0;
  for (std::size_t v : o.outbound)
    WriteHostBytes(dir.Path() / "c/OUT" / (std::to_string(++n) + ".PKT"), ItemVersion(packet, v));
  for (std::size_t v : o.fetched)
    WriteHostBytes(dir.Path() / "fetched" / (std::to_string(++n) + ".PKT"), ItemVersion(packet, v));
  for (int number : o.marked) {
    std::string bytes = MessageBytes(number, 0x0101);
    bytes[186] = static_cast<char>(bytes[186] | 0x08);
    WriteHostBytes(dir.Path() / MessagePath(number), bytes);
  }

  Findings f = CheckMailSystem(dir.Path(), s);
  EXPECT_EQ(f.lost, o.lost);
  std::vector<std::string> doubled;
  for (const auto& [label, count] : f.duplicatesOf) doubled.push_back(label);
  EXPECT_EQ(doubled, o.doubled);
  EXPECT_EQ(f.wronglyMarked > 0, o.wronglyMarked);
  // Nothing else is wrong: a loss or a wrong mark is the only problem.
  EXPECT_EQ(f.problems.size(), o.lost.size() + (o.wronglyMarked ? 1u : 0u))
      << ::testing::PrintToString(f.problems);
  EXPECT_TRUE(f.unmarked.empty()) << ::testing::PrintToString(f.unmarked);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, AppendedPacketTest, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcome>& param) {
                           std::string name;
                           for (const char* c = param.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
}  // namespace kestrix::testing
