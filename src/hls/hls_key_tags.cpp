/*
 * Keeps the key tags of the coming segment and compares them with those last returned, so that
 * unchanged tags are not repeated. The caller sets or resets the signalings before asking for the
 * next tags, and that request also updates the remembered keys and extra-line values. Both
 * memories outlast a reset.
 */
#include "hls/hls_key_tags.h"

#include "core/mp4_exception.h"

namespace trov {
namespace hls {

namespace {

constexpr char const method_none[] = "NONE";

std::vector<hls_signaling_data_t> none_signalings()
{
  hls_signaling_data_t none;
  none.key_.method_ = method_none;
  return std::vector<hls_signaling_data_t>{none};
}

} // namespace

drm_deduplicator_t::drm_deduplicator_t()
  : signalings_(none_signalings())
{
  // Counting METHOD "NONE" as already in force means that leading clear segments get no tag.
  previous_.push_back(signalings_.front().key_);
}

void drm_deduplicator_t::set_signalings(std::vector<hls_signaling_data_t> signalings)
{
  TROV_ASSERT(!signalings.empty());
  signalings_ = std::move(signalings);
}

void drm_deduplicator_t::reset()
{
  signalings_ = none_signalings();
}

std::vector<hls_signaling_data_t> drm_deduplicator_t::next()
{
  std::vector<hls_signaling_data_t> result = signalings_;
  bool lines_left = false;
  for(hls_signaling_data_t& signaling : result)
  {
    std::vector<std::string> kept;
    for(std::string& line : signaling.extra_tags_)
    {
      std::size_t const colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::string value =
        colon == std::string::npos ? std::string() : line.substr(colon + 1);
      // Values are remembered by name across all signalings, so a line repeated within the same
      // list is dropped too.
      auto const found = attributes_.find(name);
      if(found != attributes_.end() && found->second == value)
        continue;
      attributes_[std::move(name)] = std::move(value);
      kept.push_back(std::move(line));
    }
    signaling.extra_tags_ = std::move(kept);
    lines_left = lines_left || !signaling.extra_tags_.empty();
  }

  // Keys are compared by position: a reordered list counts as a change.
  bool same_keys = result.size() == previous_.size();
  for(std::size_t i = 0; same_keys && i != result.size(); ++i)
    same_keys = result[i].key_ == previous_[i];
  if(same_keys && !lines_left)
    return std::vector<hls_signaling_data_t>();

  previous_.clear();
  for(hls_signaling_data_t const& signaling : result)
    previous_.push_back(signaling.key_);
  return result;
}

} // namespace hls
} // namespace trov
