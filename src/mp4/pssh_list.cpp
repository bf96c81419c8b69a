#include "mp4/pssh_list.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace trov {

void insert_pssh(std::vector<pssh_t>& list, pssh_t pssh)
{
  for(pssh_t& listed : list)
  {
    if(listed.system_id_ != pssh.system_id_ || listed.data_ != pssh.data_)
      continue;
    std::vector<uint128_t> kids = std::move(listed.kids_);
    kids.insert(kids.end(), pssh.kids_.begin(), pssh.kids_.end());
    std::sort(kids.begin(), kids.end());
    kids.erase(std::unique(kids.begin(), kids.end()), kids.end());
    listed.kids_ = std::move(kids);
    return;
  }
  auto const at = std::upper_bound(
    list.begin(), list.end(), pssh,
    [](pssh_t const& a, pssh_t const& b) { return a.system_id_ < b.system_id_; });
  list.insert(at, std::move(pssh));
}

} // namespace trov
