// Feeds a client's request, with the CPIX document it is keyed by, to the
// request entry over a tiny stored presentation (the ffmpeg-made MP4 of
// request_url) under encrypting server manifests: one per HLS playout
// (AES-128, SAMPLE-AES, Flash Access, PlayReady, Widevine, Marlin ...), each
// with a DRM group of every system, so that the same manifest also serves
// DASH and HLS-fMP4 in cenc, Smooth in PIFF and HDS in Flash Access; and
// manifests whose keys and signalling come from the document (`hls_cpix`,
// `hds_cpix`, `mpd_cpix`, `iss_cpix`). The requests reach the encrypting
// writers (the NAL units that SAMPLE-AES and cenc walk), the key tags of
// each HLS playout, the HDS DRM data from a CPIX document and the HDS
// bootstraps and fragments. The document is the operator's, the request a
// client's: either may be refused, but never with an internal error (500),
// and the target aborts on one so that the fuzzer keeps the input. Each
// input gets a bounded time (see fuzz_request.h).
//
// Input: the request "<stored file>/<name>?<query>" up to the first line
// feed, then the bytes of keys.cpix.
#include "fuzz_folder.h"
#include "fuzz_request.h"
#include "fuzz_util.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A CPIX document of a few keys and systems shows every road; larger
// inputs only slow the runs.
constexpr std::size_t max_input = 16 * 1024;

constexpr char key_id[] = "0123456789abcdef0123456789abcdef";
constexpr char content_key[] = "00112233445566778899aabbccddeeff";

// The Flash Access system data: an amet box of the key id and content
// metadata.
constexpr char flash_access_data[] = "AAAALWFtZXQAAAAAAAAAAQEjRWeJq83vASNFZ4mrze8AAAAJZmx4cy1tZXRh";

// A DRM group of system `id` holding the key (and `extra` metas).
std::string drm_group(std::string const& id, std::string const& extra = std::string())
{
  return "<paramGroup id=\"" + id + "\">" + extra +
         "<meta name=\"key_id\" content=\"" + key_id + "\"/>"
         "<meta name=\"content_key\" content=\"" + content_key + "\"/>"
         "<meta name=\"license_server_url\" content=\"https://keys.example/" + id + "\"/>"
         "</paramGroup>";
}

std::string meta(std::string const& name, std::string const& value)
{
  return "<meta name=\"" + name + "\" content=\"" + value + "\"/>";
}

std::string presentation(std::string const& head)
{
  return "<smil><head>" + head +
         "</head><body><switch>"
         "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>"
         "</switch></body></smil>";
}

struct stored_file_t
{
  std::string name_;
  std::string text_;
};

// The server manifests a request may name: "<playout>.ism" for each HLS
// playout, every output served encrypted by the groups of every system;
// "<output>_cpix.ism" keyed by the document; "hds.ism" in the clear.
std::vector<stored_file_t> const& manifests()
{
  static std::vector<stored_file_t> const files = [] {
    std::string groups = drm_group("hds", "<meta name=\"drm_specific_data\" content=\"" +
                                                std::string(flash_access_data) + "\"/>");
    for(char const* id : {"hls", "iss", "widevine", "clearkey", "marlin", "dxdrm",
                          "irdeto", "verimatrix_hls"})
      groups += drm_group(id);
    groups += drm_group("conax", meta("key_iv", key_id));
    std::vector<stored_file_t> made;
    for(char const* playout : {"aes", "sample_aes", "faxs", "faxs_sample_aes", "playready",
                               "widevine", "marlin", "dxdrm", "irdeto", "conax",
                               "verimatrix_hls"})
      made.push_back({std::string(playout) + ".ism",
                      presentation(meta("hls_playout", playout) + groups)});
    // Groups that lack what their HLS key tags need: Flash Access its
    // system data, Conax its IV (400 for HLS; HDS makes its own data).
    made.push_back({"faxs_bare.ism", presentation(meta("hls_playout", "faxs") + drm_group("hds"))});
    made.push_back({"conax_bare.ism",
                    presentation(meta("hls_playout", "conax") + drm_group("conax"))});
    made.push_back({"iv.ism", presentation(meta("hls_playout", "sample_aes") +
                                           meta("hls_client_manifest_version", "5") +
                                           "<paramGroup id=\"hls\">"
                                           "<meta name=\"key\" content=\"" + key_id + ":" +
                                           content_key + "\"/>"
                                           "<meta name=\"key_iv\" content=\"" + key_id + "\"/>"
                                           "<meta name=\"license_server_url\" content=\"k\"/>"
                                           "</paramGroup>")});
    made.push_back({"hls_cpix.ism", presentation(meta("hls_playout", "sample_aes") +
                                                 meta("hls_cpix", "keys.cpix"))});
    made.push_back({"faxs_cpix.ism", presentation(meta("hls_playout", "faxs") +
                                                  meta("hls_cpix", "keys.cpix"))});
    made.push_back({"hds_cpix.ism", presentation(meta("hds_cpix", "keys.cpix"))});
    made.push_back({"hds_inline.ism", presentation(meta("hds_cpix", "keys.cpix") +
                                                   meta("hds_inline_drm", "true"))});
    made.push_back({"mpd_cpix.ism", presentation(meta("mpd_cpix", "keys.cpix"))});
    made.push_back({"iss_cpix.ism", presentation(meta("iss_cpix", "keys.cpix"))});
    made.push_back({"hds.ism", presentation(meta("hds_client_manifest_version", "2"))});
    return made;
  }();
  return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  trov::fuzz::request_input_t const input = trov::fuzz::read_request_input(data, size);
  if(size > max_input || trov::fuzz::find_named(manifests(), input.request_.stored_) == nullptr)
    return 0;

  // A folder of its own per input: no key read for one input's document
  // serves the next.
  trov::fuzz::scratch_dir_t dir;
  dir.write("keys.cpix", data + input.content_, size - input.content_);
  for(stored_file_t const& manifest : manifests())
    dir.write(manifest.name_, reinterpret_cast<uint8_t const*>(manifest.text_.data()),
              manifest.text_.size());
  trov::fuzz::copy_request_movie(dir);

  (void)trov::fuzz::run_request(dir.file(std::string(input.request_.stored_)),
                                input.request_.query_);
  return 0;
}
