#include "kestrix/feed.h"

#include "fidonet/address.h"

namespace kestrix {

bool Eligible(char flavour, const FeedRecord& feed) {
  switch (flavour) {
    case 'N':
      return true;
    case 'C':
      return feed.Send_Crash;
    case 'I':
      return feed.Send_IMM;
    default:
      return false;
  }
}

bool HasOutbound(const FeedRecord& feed) {
  return !feed.FTPOutPath.empty();
}

std::string FeedAddress(const FeedRecord& feed) {
  return AddressText(feed.FTPZone, feed.FTPNet, feed.FTPNode, feed.FTPPoint);
}

bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

}  // namespace kestrix
