/*
 * Turns a server manifest into SMIL text. output_ism creates the bucket list and the writers, and
 * output_ism_document writes the head and then one media element per track. Most head options pass
 * through small helpers that leave out a value equal to its default, so a default that changes in
 * the reader has to change here too. The requested form travels down to write_drm, which decides
 * by it what key material is written. Layout is steered by the writer's shared same_line_ flag,
 * which is set just before the attribute it is meant for.
 */
#include "manifest/output_ism.h"

#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "manifest/ism_drm.h"
#include "manifest/ism_enums.h"
#include "manifest/ism_option_keys.h"

#include <string>

namespace trov {

namespace {

// New heap buckets of the document hold at least this many bytes.
constexpr uint64_t document_block_size = 32768;

// False is expressed by the element's absence, so this suits only flags that are false by default.
// A flag that defaults to true needs its false written out, as hls_no_discontinuities does.
void write_true(indent_writer_t& writer, char const* name, bool value)
{
  if(value)
    write_meta(writer, name, "true");
}

// A zero numerator counts as unset whatever the denominator: 0/1 and 0/25 both write nothing,
// while 2/1 writes "2".
void write_fraction_if_set(indent_writer_t& writer, char const* name,
                           frac32_t const& value)
{
  if(value.x_ != 0)
    write_meta_fraction(writer, name, value);
}

void write_fraction_if_set(indent_writer_t& writer, char const* name,
                           frac64_t const& value)
{
  if(value.x_ != 0)
    write_meta_fraction(writer, name, value);
}

// Empty text counts as unset, so an option set to an empty string cannot be told from an absent
// one in the document.
void write_text_if_set(indent_writer_t& writer, char const* name,
                       std::string const& value)
{
  if(!value.empty())
    write_meta(writer, name, value);
}

// True is the silent default here, the reverse of write_true; every other value, false included,
// is written by its name.
void write_playout(indent_writer_t& writer, char const* name,
                   playout_type_t value)
{
  if(value != playout_type_true)
    write_meta(writer, name, get_playout_type_name(value));
}

void write_live_options(indent_writer_t& writer, ism_t const& ism)
{
  write_meta(writer, option_key::lookahead_fragments, ism.lookahead_fragments);
  write_meta(writer, option_key::dvr_window_length, ism.dvr_window_length);
  write_meta(writer, option_key::archive_segment_length, ism.archive_segment_length);
  // Written for both states, unlike the flags that go through write_true, so a live manifest
  // states its archiving choice explicitly.
  write_meta(writer, option_key::archiving, ism.archiving ? "true" : "false");
  // The length is tied to archiving: a nonzero length with archiving off is left out, and so does
  // not survive writing and reading back.
  if(ism.archiving && ism.archive_length != 0)
    write_meta(writer, option_key::archive_length, ism.archive_length);
  write_true(writer, option_key::restart_on_encoder_reconnect,
             ism.restart_on_encoder_reconnect);
  write_fraction_if_set(writer, option_key::fixed_gop, ism.fixed_gop);
}

void write_mpd_options(indent_writer_t& writer, ism_t const& ism)
{
  write_fraction_if_set(writer, option_key::mpd_minimum_fragment_length,
                        ism.mpd_minimum_fragment_length);
  // Zero stands for no start time; it has to be tested here because to_iso8601 would otherwise
  // format it as a date.
  if(ism.mpd_availability_start_time != 0)
    write_meta(writer, option_key::mpd_availability_start_time,
               to_iso8601(ism.mpd_availability_start_time));
  write_fraction_if_set(writer, option_key::mpd_minimum_update_period,
                        ism.mpd_minimum_update_period);
  if(ism.mpd_segment_template != mpd_segment_template_undefined)
    write_meta(writer, option_key::mpd_segment_template,
               get_mpd_segment_template_name(ism.mpd_segment_template));
  write_true(writer, option_key::mpd_multi_period, ism.mpd_multi_period);
  write_fraction_if_set(writer, option_key::mpd_presentation_time_offset,
                        ism.mpd_presentation_time_offset);
  write_fraction_if_set(writer, option_key::mpd_suggested_presentation_delay,
                        ism.mpd_suggested_presentation_delay);
  write_true(writer, option_key::mpd_dvb_low_latency, ism.mpd_dvb_low_latency);
  // The latency and playback rate options need no test at the call: write_meta itself skips an
  // optional value that is unset, whereas a plain value is written each time.
  write_meta(writer, option_key::mpd_dvb_target_latency, ism.mpd_dvb_target_latency);
  write_meta(writer, option_key::mpd_dvb_maximum_latency, ism.mpd_dvb_maximum_latency);
  write_meta(writer, option_key::mpd_dvb_minimum_latency, ism.mpd_dvb_minimum_latency);
  write_meta(writer, option_key::mpd_dvb_playback_rate_max,
             ism.mpd_dvb_playback_rate_max);
  write_meta(writer, option_key::mpd_dvb_playback_rate_min,
             ism.mpd_dvb_playback_rate_min);
}

void write_output_options(indent_writer_t& writer, ism_t const& ism)
{
  write_playout(writer, option_key::iss_playout, ism.iss_playout);
  write_playout(writer, option_key::hls_playout, ism.hls_playout);
  write_playout(writer, option_key::hds_playout, ism.hds_playout);
  write_playout(writer, option_key::mpd_playout, ism.mpd_playout);

  // Settings of a format whose playout is false are dropped: its minimum fragment length here, and
  // for MPD the whole group in write_mpd_options. Switching a format off, storing the manifest and
  // reading it back therefore loses them. The base paths and inline DRM flags further down do not
  // depend on playout.
  if(ism.iss_playout != playout_type_false)
    write_fraction_if_set(writer, option_key::iss_minimum_fragment_length,
                          ism.iss_minimum_fragment_length);
  if(ism.hls_playout != playout_type_false)
    write_fraction_if_set(writer, option_key::hls_minimum_fragment_length,
                          ism.hls_minimum_fragment_length);
  if(ism.hds_playout != playout_type_false)
    write_fraction_if_set(writer, option_key::hds_minimum_fragment_length,
                          ism.hds_minimum_fragment_length);
  if(ism.mpd_playout != playout_type_false)
    write_mpd_options(writer, ism);

  write_true(writer, option_key::progressive_playout, ism.progressive_playout);
  // The literals compared with here and below are the defaults that go unwritten. They must agree
  // with what the reader assumes when the element is absent, or a stored manifest would come back
  // with another version.
  if(ism.iss_client_manifest_version != 20)
    write_meta(writer, option_key::iss_client_manifest_version,
               ism.iss_client_manifest_version);
  if(ism.hds_client_manifest_version != 1)
    write_meta(writer, option_key::hds_client_manifest_version,
               ism.hds_client_manifest_version);
  write_true(writer, option_key::hds_no_multiplex, ism.hds_no_multiplex);
  write_true(writer, option_key::hds_multi_level, ism.hds_multi_level);
  write_true(writer, option_key::hds_no_onfi, ism.hds_no_onfi);

  // hls_trov implies version 6 when read back.
  uint32_t const hls_default_version = ism.hls_trov ? 6 : 1;
  // The silent value depends on hls_trov. With it set, version 6 is left out and version 1 is
  // written, since an absent version would read back as 6; without it, version 1 is left out and 6
  // is written.
  if(ism.hls_client_manifest_version != hls_default_version)
    write_meta(writer, option_key::hls_client_manifest_version,
               ism.hls_client_manifest_version);
  write_true(writer, option_key::hls_no_audio_only, ism.hls_no_audio_only);
  // True is the default of this flag, so only false leaves an element.
  if(!ism.hls_no_discontinuities)
    write_meta(writer, option_key::hls_no_discontinuities, "false");
  write_true(writer, option_key::hls_optimized, ism.hls_optimized);
  write_true(writer, option_key::hls_no_multiplex, ism.hls_no_multiplex);
  write_true(writer, option_key::hls_pass_sei, ism.hls_pass_sei);
  write_fraction_if_set(writer, option_key::hls_psi, ism.hls_psi);
  write_text_if_set(writer, option_key::hls_subtitles_subformat,
                    ism.hls_subtitles_subformat);
  write_true(writer, option_key::hls_no_elementary, ism.hls_no_elementary);
  write_true(writer, option_key::hls_trov, ism.hls_trov);

  write_text_if_set(writer, option_key::iss_base_path, ism.iss_base_path);
  write_text_if_set(writer, option_key::hds_base_path, ism.hds_base_path);
  write_text_if_set(writer, option_key::hls_base_path, ism.hls_base_path);
  write_text_if_set(writer, option_key::mpd_base_path, ism.mpd_base_path);
  write_true(writer, option_key::hls_inline_drm, ism.hls_inline_drm);
  write_true(writer, option_key::hds_inline_drm, ism.hds_inline_drm);
  write_true(writer, option_key::mpd_inline_drm, ism.mpd_inline_drm);

  if(ism.mpd_profile != mpd_profile_none)
    write_meta(writer, option_key::mpd_profile, get_mpd_profile_urn(ism.mpd_profile));
  // The default is 10/1 instead of zero, so write_fraction_if_set would not do: it would write the
  // default and drop a zero. Here a value of 0/1 is written as "0".
  if(ism.mpd_min_buffer_time != frac32_t(10, 1))
    write_meta_fraction(writer, option_key::mpd_min_buffer_time, ism.mpd_min_buffer_time);
}

void write_other_options(indent_writer_t& writer, ism_t const& ism)
{
  write_text_if_set(writer, option_key::base_location, ism.base_location);
  write_text_if_set(writer, option_key::purchase_location, ism.purchase_location);
  write_text_if_set(writer, option_key::apid, ism.apid);
  write_true(writer, option_key::timed_metadata, ism.timed_metadata);
  write_true(writer, option_key::splice_media, ism.splice_media);
  if(!ism.time_signal.empty())
  {
    // Joins the values with commas into one content, without spaces: 5 and 6 give "5,6". The
    // separator is chosen by whether the text is still empty, so none leads or trails.
    std::string values;
    for(uint32_t value : ism.time_signal)
      values += (values.empty() ? "" : ",") + to_decimal_u32(value);
    write_meta(writer, option_key::time_signal, values);
  }
  write_true(writer, option_key::allow_unencrypted, ism.allow_unencrypted);

  // Each table entry pairs an option name with a pointer to the url_t member that holds it.
  // confine_manifest_references walks the same table, so an option added there is both written
  // here and checked there.
  for(ism_url_option_t const& option : ism_key_document_options)
  {
    url_t const& url = ism.*option.url;
    // URLs in the manifest's directory or below are written relative to it, so the stored manifest
    // and its key documents can be moved together.
    if(!url.empty())
      write_meta_url(writer, option.name, url, ism.url_);
  }
}

// "KEY_ID:CONTENT_KEY" with either half empty when absent; the content key
// only into a stored manifest.
std::string key_pair_text(optional<uint128_t> const& key_id,
                          optional<uint128_t> const& content_key,
                          ism_output_t form)
{
  std::string text;
  if(key_id)
    text += uint128_to_hex(*key_id);
  // The colon is written even when a half is missing, which keeps the two halves apart: "K:" is a
  // key id alone and ":C" a content key alone. With neither the result is ":", so callers test
  // first that there is something to write.
  text += ':';
  // The form is tested here as well as in write_drm: a client document with both values present
  // gets "K:", never the content key.
  if(content_key && form == ism_output_t::for_storage)
    text += uint128_to_hex(*content_key);
  return text;
}

void write_drm(indent_writer_t& writer, ism_drm_t const& drm,
               ism_output_t form)
{
  bool const storage = form == ism_output_t::for_storage;
  // The group opens when either list has an entry, before the keys are examined one by one. For a
  // client, a list of pairs without key ids thus gives a group with no key elements.
  if(!drm.pssh.empty() || !drm.keys.empty())
  {
    writer.start_element("paramGroup");
    writer.same_line_ = true;
    writer.write_attribute("id", "drm");
    writer.close_start_tag();
    // SystemData belongs to the SystemID written just before it. Nothing but their order links the
    // two, so they must stay adjacent.
    for(pssh_t const& pssh : drm.pssh)
    {
      write_meta(writer, "SystemID", uint128_to_uuid(pssh.system_id_));
      write_meta(writer, "SystemData", base64_encode_to_string(pssh.data_));
    }
    for(ism_key_pair_t const& pair : drm.keys)
    {
      // A content key counts only in the stored form. A pair that has nothing else is skipped for
      // a client, where it would come out as a bare ":".
      bool const has_content_key = storage && pair.second;
      if(pair.first || has_content_key)
        write_meta(writer, "key",
                   key_pair_text(pair.first, pair.second, form));
    }
    writer.end_element("paramGroup");
  }

  // Each DRM type gets its own paramGroup with the type's name as id, apart from the shared "drm"
  // group above.
  for(auto const& [type, group] : drm.groups)
  {
    writer.start_element("paramGroup");
    writer.same_line_ = true;
    writer.write_attribute("id", get_drm_type_name(type));
    writer.close_start_tag();
    // DRM-specific data, the content key and the IV depend on storage; the key id, key format and
    // license server URL go into both forms. A new field that holds a secret needs the same
    // storage condition.
    if(storage && !group.drm_specific_data.empty())
      write_meta(writer, "drm_specific_data",
                 base64_encode_to_string(group.drm_specific_data));
    if(group.key_id || (storage && group.content_key))
      write_meta(writer, "key",
                 key_pair_text(group.key_id, group.content_key, form));
    if(storage && group.key_iv)
      write_meta(writer, "key_iv", uint128_to_hex(*group.key_iv));
    write_text_if_set(writer, "key_format", group.key_format);
    write_text_if_set(writer, "license_server_url", group.license_server_url);
    writer.end_element("paramGroup");
  }
}

void write_head(indent_writer_t& writer, ism_t const& ism, ism_output_t form)
{
  writer.start_element("head");
  writer.close_start_tag();

  // Written even when empty, unlike the text options that go through write_text_if_set.
  write_meta(writer, option_key::clientManifestRelativePath,
             ism.clientManifestRelativePath);
  write_meta(writer, option_key::creator, "Kavex (KVX)");

  // These options exist in the document only for a live manifest; for others they are left out
  // whatever their values.
  if(ism.is_isml())
    write_live_options(writer, ism);

  write_text_if_set(writer, option_key::event_id, ism.event_id);
  if(ism.time_shift != 0)
    write_meta(writer, option_key::time_shift, ism.time_shift);
  // The offsets are written as a pair once either is nonzero: 0 and 30 give both elements, 0 and 0
  // give none.
  if(ism.f4m_dvr_offset_begin != 0 || ism.f4m_dvr_offset_end != 0)
  {
    write_meta(writer, option_key::f4m_dvr_offset_begin, ism.f4m_dvr_offset_begin);
    write_meta(writer, option_key::f4m_dvr_offset_end, ism.f4m_dvr_offset_end);
  }
  write_text_if_set(writer, option_key::database_path, ism.database_path);
  write_text_if_set(writer, option_key::presentation_name, ism.presentation_name);
  write_true(writer, option_key::suppress_query_parameters,
             ism.suppress_query_parameters);
  write_true(writer, option_key::vod2live, ism.vod2live);

  write_output_options(writer, ism);
  write_other_options(writer, ism);
  write_drm(writer, ism.drm_, form);

  // The wrapper is written only around at least one entry, so no empty variantSets element
  // appears. The entries keep their order.
  if(!ism.variant_sets_.empty())
  {
    writer.start_element("variantSets");
    writer.close_start_tag();
    for(std::string const& text : ism.variant_sets_)
      writer.write_element("variantSet", text);
    writer.end_element("variantSets");
  }

  writer.end_element("head");
}

// Starts a self-closing element whose attributes stay on its line.
void start_one_line(indent_writer_t& writer, char const* element,
                    char const* name)
{
  // same_line_ is set before each attribute. The second time covers the attribute that the caller
  // writes next, so a caller with further attributes has to set it again before each of them, as
  // write_param does.
  writer.start_element(element);
  writer.same_line_ = true;
  writer.write_attribute("name", name);
  writer.same_line_ = true;
}

void end_one_line(indent_writer_t& writer, char const* element)
{
  // Pairs with start_one_line and must name the same element. The flag then falls back to the
  // writer's compact_ setting, so that what follows is laid out as the writer was configured and
  // not forced onto this line.
  writer.end_element_no_data(element);
  writer.same_line_ = writer.compact_;
}

} // namespace

// The other overloads end here after turning their value into text, so the form of a meta element
// is decided in this one place.
void write_meta(indent_writer_t& writer, char const* name,
                std::string const& value)
{
  start_one_line(writer, "meta", name);
  writer.write_attribute("content", value);
  end_one_line(writer, "meta");
}

// Gives string literals an exact match, so they need no choice between the std::string and the
// optional overloads. The pointer must not be null, as a std::string is built from it.
void write_meta(indent_writer_t& writer, char const* name, char const* value)
{
  write_meta(writer, name, std::string(value));
}

void write_meta(indent_writer_t& writer, char const* name, uint32_t value)
{
  write_meta(writer, name, to_decimal_u32(value));
}

void write_meta(indent_writer_t& writer, char const* name, uint64_t value)
{
  write_meta(writer, name, to_decimal_u64(value));
}

// Presence decides, not the value: a set 0 is written, unlike in the helpers that treat zero as
// unset. Dereferencing picks the plain uint64_t overload, so this does not call itself.
void write_meta(indent_writer_t& writer, char const* name,
                optional<uint64_t> const& value)
{
  if(value.has_value())
    write_meta(writer, name, *value);
}

// A value that is set but empty is written with empty content; only an unset one is left out.
void write_meta(indent_writer_t& writer, char const* name,
                optional<std::string> const& value)
{
  if(value.has_value())
    write_meta(writer, name, *value);
}

// Widens the numerator so that both fraction types share one text form.
void write_meta_fraction(indent_writer_t& writer, char const* name,
                         frac32_t const& value)
{
  write_meta_fraction(writer, name, frac64_t(value.x_, value.y_));
}

void write_meta_fraction(indent_writer_t& writer, char const* name,
                         frac64_t const& value)
{
  // The parts are written as they stand, without reduction here: 48/25 gives "48/25" and 2/1 gives
  // "2". A zero numerator is written too; callers that want it left out go through
  // write_fraction_if_set.
  std::string text = to_decimal_u64(value.x_);
  if(value.y_ != 1)
    text += "/" + to_decimal_u32(value.y_);
  write_meta(writer, name, text);
}

std::string get_relative_url_text(url_t const& url, url_t const& manifest_url)
{
  // Both URLs are copied because the steps below change them. The manifest's file name is cut off
  // first, since a reference is relative to the directory: for a manifest /v/a.ism, /v/keys/k.bin
  // becomes keys/k.bin.
  url_t base = manifest_url;
  base.path_ = dirname(base.path_);
  url_t relative = url;
  // When no relative form exists the text is taken from the untouched original, not from the copy
  // that make_relative worked on.
  if(!relative.make_relative(base, false))
    return url.to_string();
  return relative.to_string();
}

void write_meta_url(indent_writer_t& writer, char const* name,
                    url_t const& url, url_t const& manifest_url)
{
  write_meta(writer, name, get_relative_url_text(url, manifest_url));
}

void write_param(indent_writer_t& writer, char const* name,
                 std::string const& value)
{
  start_one_line(writer, "param", name);
  writer.write_attribute("value", value);
  // Needed again, since start_one_line prepared only the value attribute.
  writer.same_line_ = true;
  writer.write_attribute("valueType", "data");
  end_one_line(writer, "param");
}

void write_param(indent_writer_t& writer, char const* name, uint32_t value)
{
  write_param(writer, name, to_decimal_u32(value));
}

void write_channel_mask_comment(indent_writer_t& writer, uint32_t mask)
{
  // An entry's index is its bit number in the mask, so entries cannot be reordered or left out;
  // new ones go at the end.
  static char const* const speakers[] = {
    "'Front Left'",           "'Front Right'",     "'Center'",
    "'LFE'",                  "'Back Left'",       "'Back Right'",
    "'Front Left of Center'", "'Front Right of Center'",
    "'Back Center'",          "'Side Left'",       "'Side Right'",
    "'Top Center'",           "'Top Front Left'",  "'Top Front Center'",
    "'Top Front Right'",      "'Top Back Left'",   "'Top Back Center'",
    "'Top Back Right'"};
  std::string text;
  // The bound comes from the table, 18 entries for bits 0 to 17. Higher bits are ignored, which
  // also keeps the shift below the width of the mask.
  for(uint32_t bit = 0; bit != sizeof speakers / sizeof speakers[0]; ++bit)
  {
    // A mask of 0x3 gives 'Front Left', 'Front Right'; a mask of 0 gives a comment with empty
    // text.
    if((mask >> bit) & 1)
      text += (text.empty() ? "" : ", ") + std::string(speakers[bit]);
  }
  writer.write_comment(text);
}

// Writes neither the XML declaration nor the last line feed; output_ism adds those around it.
// Start and end calls have to nest, so the elements close in reverse order.
void output_ism_document(indent_writer_t& writer, ism_t const& ism,
                         ism_output_t form)
{
  writer.start_element("smil");
  writer.same_line_ = true;
  writer.write_attribute("xmlns", "http://www.w3.org/2001/SMIL20/Language");
  writer.close_start_tag();

  write_head(writer, ism, form);

  writer.start_element("body");
  writer.close_start_tag();
  writer.start_element("switch");
  writer.close_start_tag();
  // Tracks are written in the order of tracks_, all of them in a single switch element. The form
  // is not passed on, so a media element is the same for a client and for storage.
  for(smil_switch_t const& track : ism.tracks_)
    write_ism_media_element(writer, ism, track);
  writer.end_element("switch");
  writer.end_element("body");
  writer.end_element("smil");
}

unique_buckets_ptr output_ism(mp4_process_context_t const& context,
                              ism_t const& ism, ism_output_t form)
{
  // The list is owned from the start, so an exception from any step below frees what was written
  // so far.
  unique_buckets_ptr buckets = buckets_create();
  {
    // The inner scope destroys the writers before the list is returned: writer works on out, and
    // out on the raw pointer to the list.
    bucket_writer out(buckets.get(), document_block_size);
    write_xml_prologue(out, context.created_with_text());
    indent_writer_t writer(out);
    output_ism_document(writer, ism, form);
    // Goes straight to out, past the indenting writer, once the smil element is closed.
    out.write_string("\n");
  }
  return buckets;
}

} // namespace trov
