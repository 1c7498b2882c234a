/*
 * Turns a time into a packet file name by joining its fields as decimal text.
 */
#include "fidonet/packet_name.h"

#include "toolkit/strings.h"

namespace kestrix {

std::string PacketName(const host::DateTime& now) {
  // Seconds are cut without padding: 7 gives 7, 45 gives 4.
  return PadRight(Int_to_Str(now.day), 2, '0') + PadRight(Int_to_Str(now.hour), 2, '0') +
         PadRight(Int_to_Str(now.minute), 2, '0') + First(1, Int_to_Str(now.second)) +
         First(1, Int_to_Str(now.hundredths)) + ".PKT";
}

std::string PacketName(host::Clock& clock) {
  return PacketName(clock.Now());
}

}  // namespace kestrix
