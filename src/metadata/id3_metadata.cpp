#include "metadata/id3_metadata.h"

#include "metadata/id3_reader.h"
#include "metadata/id3_writer.h"
#include "mp4/scheme_id.h"

#include <cstring>
#include <map>
#include <string>

namespace trov {

namespace {

bool is_nielsen_frame(id3::tag_i::const_iterator const& frame)
{
  static char const owner_prefix[] = "www.nielsen.com/";
  constexpr std::size_t prefix_size = sizeof(owner_prefix) - 1;
  if(*frame != id3::FOURCC_PRIV)
    return false;
  id3::priv_i const priv(frame);
  std::string const& owner = priv.get_owner();
  return owner.size() >= prefix_size &&
         owner.compare(0, prefix_size, owner_prefix) == 0;
}

// The frames of one scheme, as they follow each other in the sample.
using frame_groups_t = std::map<scheme_id_value_pair_t, std::vector<uint8_t>>;

frame_groups_t group_frames(id3::tag_i const& tag)
{
  frame_groups_t groups;
  for(auto frame = tag.begin(); frame != tag.end(); ++frame)
  {
    scheme_id_value_pair_t const& scheme =
      is_nielsen_frame(frame) ? nielsen_id3_scheme : id3_scheme;
    std::vector<uint8_t>& frames = groups[scheme];
    frames.insert(frames.end(), frame.data(), frame.data() + frame.size());
  }
  return groups;
}

std::vector<uint8_t> make_tag(std::vector<uint8_t> const& frames)
{
  std::vector<uint8_t> tag(id3::tag_header_size + frames.size());
  id3::write_tag_header(tag.data(), frames.size(), false);
  std::memcpy(tag.data() + id3::tag_header_size, frames.data(), frames.size());
  return tag;
}

} // namespace

void load_id3_metadata(std::vector<emsg_t>& events, uint32_t timescale,
                       sample_t const& sample, uint8_t const* first,
                       uint8_t const* last)
{
  id3::tag_i const tag(first, static_cast<uint64_t>(last - first));
  // The whole walk comes first: a damaged frame appends nothing.
  frame_groups_t const groups = group_frames(tag);
  // The map's order is the order of (scheme, value).
  for(auto const& group : groups)
  {
    emsg_t event;
    static_cast<scheme_id_value_pair_t&>(event) = group.first;
    event.timescale_ = timescale;
    event.presentation_time_ = sample.dts_;
    // Whole seconds would give tags less than a second apart one id, and
    // the de-duplication would drop all but the first.
    event.id_ = static_cast<uint32_t>(sample.dts_);
    event.message_data_ = make_tag(group.second);
    events.push_back(std::move(event));
  }
}

} // namespace trov
