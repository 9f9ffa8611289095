/*
 * The range guard checks only the pages of the first and last byte. It works out the end in 64
 * bits, so a range past 0xFFFFFFFF is refused.
 */
#include "title/guest_view.h"

namespace title {

bool GuestRangeValid(uint32_t address, uint32_t length) {
  if (length == 0 || address < 0x10000 || kernel::GetGuestBase() == nullptr) return false;
  const uint64_t last = uint64_t{address} + length - 1;
  if (last > 0xFFFFFFFFull) return false;
  return kernel::IsGuestPageCommitted(address) &&
         kernel::IsGuestPageCommitted(static_cast<uint32_t>(last));
}

}  // namespace title
