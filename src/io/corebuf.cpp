/*
 * Queues bytes in one heap block that make_room compacts or replaces. Puts go straight into the
 * put area until it is full and overflow runs. Written bytes stay beyond egptr() until overflow or
 * underflow moves it up to pptr().
 */
#include "io/corebuf.h"

#include <cstring>
#include <limits>
#include <new>

namespace trov {

corebuf::corebuf() = default;

corebuf::~corebuf()
{
  delete[] eback();
}

void corebuf::make_room()
{
  char* const block = eback();
  std::size_t const capacity = this->capacity();
  std::size_t const unread = size();

  std::size_t const max_size = std::numeric_limits<std::size_t>::max();
  if(unread > (max_size - 15) / 3 * 2)
    throw std::bad_alloc();
  // 100 unread bytes need 165 and none need 15, so overflow finds space for its byte.
  std::size_t const needed = unread + unread / 2 + 15;

  char* target = block;
  if(capacity >= needed)
  {
    if(unread != 0)
      std::memmove(block, gptr(), unread);
  }
  else
  {
    // Allocated before the old block is freed, so a throwing new leaves the queue intact.
    target = new char[needed];
    if(unread != 0)
      std::memcpy(target, gptr(), unread);
    delete[] block;
  }

  std::size_t const length = target == block ? capacity : needed;
  setg(target, target, target + unread);
  // The put area starts at the put pointer: pbump takes an int and could
  // not carry a count beyond 2 GB.
  setp(target + unread, target + length);
}

corebuf::int_type corebuf::overflow(int_type ch)
{
  if(pptr() == epptr())
    make_room();

  if(!traits_type::eq_int_type(ch, traits_type::eof()))
  {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  setg(eback(), gptr(), pptr());
  return traits_type::not_eof(ch);
}

corebuf::int_type corebuf::underflow()
{
  // The start must stay the block's address, which the destructor frees.
  setg(eback(), gptr(), pptr());
  if(gptr() == egptr())
    return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

} // namespace trov
