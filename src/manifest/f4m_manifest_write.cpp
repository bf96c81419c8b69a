/*
 * Serializes the F4M model as XML, from the manifest element down through its DRM headers, DVR
 * window, bootstrap infos and media. Calls on the writer must keep one order: start an element,
 * write its attributes, then either close the start tag and write content or end the element
 * without data. For DRM headers and bootstrap infos, inline bytes take precedence over the URL.
 * write_media also works alone, with the version passed in because a media entry does not hold it.
 */
#include "manifest/f4m_manifest.h"

#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "xml/mp4_xml_writer.h"

#include <string>

namespace trov {
namespace f4m {

namespace {

// Every document claims the same start time; players only show it.
constexpr char f4m_start_time[] = "2006-07-24T07:15:00+01:00";

// The output signals one DRM header, and its media name it by this id.
constexpr char f4m_drm_header_id[] = "ah1";

constexpr char audio_video_type[] = "audio+video";

constexpr uint64_t micros_per_hundredth = 10000;

// Microseconds rounded to the nearest hundredth of a second, halves up. The
// largest value rounds down, so the sum cannot overflow.
uint64_t round_to_hundredths(uint64_t microseconds)
{
  // 1,234,567 leaves a remainder of 4,567 and becomes 1,230,000; 1,235,000 leaves 5,000 and
  // becomes 1,240,000. Testing the remainder avoids adding half a unit to the input, which could
  // overflow.
  uint64_t const hundredths =
    microseconds / micros_per_hundredth +
    (microseconds % micros_per_hundredth >= micros_per_hundredth / 2 ? 1 : 0);
  return hundredths * micros_per_hundredth;
}

// An XML comment may not hold "--": a space goes between two hyphens, so
// that no text makes the document malformed.
std::string to_comment_text(std::string const& text)
{
  std::string comment;
  comment.reserve(text.size());
  for(char c : text)
  {
    // Compares with the last character written, not read, so runs are split throughout: "---"
    // becomes "- - -".
    if(c == '-' && !comment.empty() && comment.back() == '-')
      comment += ' ';
    comment += c;
  }
  return comment;
}

// The start tag closed, the bytes as base64 text and the end tag right
// after the text.
void write_base64_content(indent_writer_t& writer, char const* name,
                          std::vector<uint8_t> const& data)
{
  writer.close_start_tag();
  writer.write_base64(data.data(), data.data() + data.size());
  writer.end_element(name, true);
}

void write_drm_additional_header(indent_writer_t& writer,
                                 drm_additional_header_t const& header)
{
  constexpr char name[] = "drmAdditionalHeader";
  writer.start_element(name);
  writer.write_attribute("id", f4m_drm_header_id);
  // The id has to be written before this point, because the content helper closes the start tag. A
  // header with data never gets a url attribute.
  if(!header.data_.empty())
    return write_base64_content(writer, name, header.data_);
  writer.write_attribute("url", header.url_.to_string());
  writer.end_element_no_data(name);
}

void write_dvr_info(indent_writer_t& writer, int32_t window)
{
  writer.start_element("dvrInfo");
  // Every negative window is written as -1, so -5 also means unlimited. Zero does not get here
  // from write_manifest, which leaves the element out.
  writer.write_attribute("windowDuration",
                         window < 0 ? std::string("-1") : std::to_string(window));
  writer.end_element_no_data("dvrInfo");
}

void write_bootstrap_info(indent_writer_t& writer, bootstrap_info_t const& info)
{
  constexpr char name[] = "bootstrapInfo";
  // Goes out before the element starts, as XML allows no comment inside a start tag.
  if(!info.comment_.empty())
    writer.write_comment(to_comment_text(info.comment_));
  writer.start_element(name);
  if(!info.id_.empty())
    writer.write_attribute("id", info.id_);
  writer.write_attribute("profile", "named");
  // With inline data the element ends here and its URL is not written.
  if(!info.data_.empty())
    return write_base64_content(writer, name, info.data_);
  writer.write_attribute("url", info.url_.to_string());
  writer.end_element_no_data(name);
}

void write_text_attribute_if(indent_writer_t& writer, char const* name,
                             std::string const& text)
{
  if(!text.empty())
    writer.write_attribute(name, text);
}

// The attributes of F4M 2.0 that describe an alternate audio track.
void write_alternate_attributes(indent_writer_t& writer, media_t const& media)
{
  // A type of "audio+video" is left out, and so is an empty one. Label and language are written
  // even when empty.
  if(media.type_ != audio_video_type)
    write_text_attribute_if(writer, "type", media.type_);
  writer.write_attribute("label", media.label_);
  writer.write_attribute("lang", media.lang_);
  writer.write_attribute("alternate", "true");
}

} // namespace

void write_media(indent_writer_t& writer, media_t const& media, uint32_t version)
{
  writer.start_element("media");
  if(!media.url_.empty())
    writer.write_attribute("url", media.url_.to_string());
  if(!media.href_.empty())
    writer.write_attribute("href", media.href_.to_string());
  // The attribute is present even for a bitrate of 0, as empty text that the reader turns back
  // into 0.
  writer.write_attribute("bitrate", media.bitrate_ == 0
                                      ? std::string()
                                      : std::to_string(media.bitrate_));
  write_text_attribute_if(writer, "bootstrapInfoId", media.bootstrap_info_id_);
  write_text_attribute_if(writer, "drmAdditionalHeaderId",
                          media.drm_additional_header_id_);
  // Written only as a pair: a width of 1920 with a height of 0 writes neither.
  if(media.width_ != 0 && media.height_ != 0)
  {
    writer.write_attribute_uint32("width", media.width_);
    writer.write_attribute_uint32("height", media.height_);
  }
  // At version 1 an alternate track loses its type, label and language along with the alternate
  // flag.
  if(version > 1 && media.alternate_)
    write_alternate_attributes(writer, media);

  // Decided while the start tag is still open, since an element without metadata is ended with no
  // content.
  if(media.metadata_.empty())
    return writer.end_element_no_data("media");
  writer.close_start_tag();
  writer.start_element("metadata");
  write_base64_content(writer, "metadata", media.metadata_);
  writer.end_element("media");
}

void write_manifest(indent_writer_t& writer, manifest_t const& manifest)
{
  writer.start_element("manifest");
  // The version becomes the last part of the namespace: 2 gives "2.0". read_manifest knows 1.0,
  // 2.0 and 3.0 and refuses a root in another namespace.
  writer.write_attribute("xmlns", "http://ns.adobe.com/f4m/" +
                                    to_decimal_u32(manifest.version_) + ".0");
  writer.close_start_tag();

  writer.write_element("id", manifest.id_);
  writer.write_element("startTime", f4m_start_time);
  // Rounding comes before the zero test, so a duration under 5,000 microseconds writes no element.
  uint64_t const duration = round_to_hundredths(manifest.duration_);
  if(duration != 0)
    writer.write_element("duration", to_decimal_seconds(duration));
  writer.write_element("mimeType", manifest.mime_type_);
  writer.write_element("streamType", manifest.stream_type_);
  writer.write_element("deliveryType", "streaming");
  if(!manifest.base_url_.empty())
    writer.write_element("baseURL", manifest.base_url_.to_string());

  for(drm_additional_header_t const& header : manifest.drm_additional_headers_)
    write_drm_additional_header(writer, header);
  if(manifest.dvr_window_ != 0)
    write_dvr_info(writer, manifest.dvr_window_);
  for(bootstrap_info_t const& info : manifest.bootstrap_infos_)
    write_bootstrap_info(writer, info);
  // Media come last, after the DRM headers and bootstrap infos they refer to by id.
  for(media_t const& media : manifest.media_)
    write_media(writer, media, manifest.version_);

  writer.end_element("manifest");
}

} // namespace f4m
} // namespace trov
