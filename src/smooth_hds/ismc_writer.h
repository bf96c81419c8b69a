#ifndef QUILLON_SMOOTH_HDS_ISMC_WRITER_H
#define QUILLON_SMOOTH_HDS_ISMC_WRITER_H

// The XML text of a Smooth Streaming client manifest (smooth_hds/ismc.h).
// The caller writes the XML declaration and the generator comment before
// the root and a line feed after it.

#include "mp4/fragment_timeline.h"
#include "mp4/mp4_records_protection.h"
#include "smooth_hds/ismc.h"
#include "xml/mp4_xml_writer.h"

#include <cstdint>

namespace trov {

/// "SmoothStreamingMedia" and everything below it. The inline samples of
/// the stream indexes are consumed.
void write_ismc_root(indent_writer_t& writer, ismc_t& document);

/// One "StreamIndex" with its quality levels, its timeline comment and
/// chunks (or its inline samples, which are consumed).
void write_ismc_stream_index(indent_writer_t& writer,
                             ismc_stream_index_t& stream,
                             ismc_t const& document);

/// One "QualityLevel" numbered `index`.
void write_ismc_quality_level(indent_writer_t& writer,
                              ismc_quality_level_t const& level,
                              uint32_t index);

/// One "ProtectionHeader": the system id and the Base64 of the system data.
void write_ismc_protection_header(indent_writer_t& writer, pssh_t const& pssh);

/// The "c" elements of a timeline: one per run with t, d and r when
/// `compressed` (version 2.2 and later), else one per fragment.
void write_ismc_chunks(indent_writer_t& writer,
                       fragment_timeline_t const& timeline, bool compressed);

/// A comment with the wall-clock span of a timeline whose start lies after
/// 2014-03-01 (live or vod2live); nothing for other timelines.
void write_ismc_timeline_comment(indent_writer_t& writer,
                                 fragment_timeline_t const& timeline);

} // namespace trov

#endif
