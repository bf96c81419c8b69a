/*
 * Gives key tags one ordering, on which equality and less-than both rest so that they cannot
 * disagree, and derives session keys from media keys.
 */
#include "input/m3u8_types.h"

namespace trov {
namespace hls {

namespace {

template<class T>
int three_way(T const& a, T const& b)
{
  return a < b ? -1 : (b < a ? 1 : 0);
}

// An absent IV orders before a present one.
int compare_iv(optional<uint128_t> const& a, optional<uint128_t> const& b)
{
  // With an IV missing, the presence flags are compared and neither value is dereferenced; two
  // absent IVs give 0.
  if(!a.has_value() || !b.has_value())
    return three_way(a.has_value(), b.has_value());
  return three_way(*a, *b);
}

} // namespace

int ext_x_key_t::compare(ext_x_key_t const& other) const
{
  if(int const r = method_.compare(other.method_))
    return r < 0 ? -1 : 1;
  if(int const r = uri_.compare(other.uri_))
    return r < 0 ? -1 : 1;
  if(int const r = compare_iv(iv_, other.iv_))
    return r;
  if(int const r = keyformat_.compare(other.keyformat_))
    return r < 0 ? -1 : 1;
  // Vectors compare element by element, so {1} orders before {1, 2}, and {1, 2} differs from {2,
  // 1}.
  if(int const r = three_way(keyformatversions_, other.keyformatversions_))
    return r;
  return three_way(attributes_, other.attributes_);
}

bool operator==(ext_x_key_t const& lhs, ext_x_key_t const& rhs)
{
  return lhs.compare(rhs) == 0;
}

bool operator!=(ext_x_key_t const& lhs, ext_x_key_t const& rhs)
{
  return lhs.compare(rhs) != 0;
}

bool operator<(ext_x_key_t const& lhs, ext_x_key_t const& rhs)
{
  return lhs.compare(rhs) < 0;
}

bool hls_signaling_data_t::empty() const
{
  return key_.method_.empty() && extra_tags_.empty();
}

ext_x_key_t make_session_key(ext_x_key_t const& key)
{
  bool const marlin = key.uri_.scheme_ == "urn" && key.uri_.path_ == "marlin-drm";
  if(key.tag_ != "#EXT-X-KEY" || key.method_ == "NONE" ||
     key.uri_.scheme_ == "faxs" || marlin)
  {
    return ext_x_key_t();
  }
  ext_x_key_t session = key;
  session.tag_ = "#EXT-X-SESSION-KEY";
  // compare() looks at iv_ and attributes_, so with both cleared, media keys that differ only
  // there give equal session keys.
  session.iv_.reset();
  session.attributes_.clear();
  return session;
}

} // namespace hls
} // namespace trov
