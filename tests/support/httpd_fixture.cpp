/*
 * Runs a private httpd for tests: it writes a configuration below its root folder, starts the
 * daemon on loopback ports, waits until it accepts connections and stops it again. The
 * configuration is built from the fixture's fields, so the ports must be chosen before the text is
 * written and the server launched. The pid file links the calls: the wait for startup, stop() and
 * the search for worker processes all read it. Free functions beside the fixture find ports, make
 * throwaway certificates and read a process's memory use.
 */
#include "support/httpd_fixture.h"

#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace trov_test {
namespace {

// A zombie (nobody reaps a daemon in some containers) counts as gone.
bool process_alive(pid_t pid)
{
  // Signal 0 only tests for existence. An error other than ESRCH, such as EPERM, still means that
  // the process is there.
  if(::kill(pid, 0) != 0)
    return errno != ESRCH;
  std::string const stat =
    read_text_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold ')', so the state letter is sought
  // from the last one: in "12 (a) b) Z 1" it is two characters further on. A text without it
  // counts as alive.
  std::size_t const paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ||
         stat[paren + 2] != 'Z';
}

} // namespace

uint64_t resident_bytes(pid_t pid)
{
  std::string const status = read_text_file("/proc/" + std::to_string(pid) + "/status");
  std::size_t const at = status.find("VmRSS:");
  // A zombie has no such line, as its memory is already gone.
  if(at == std::string::npos)
    return 0;
  // The value is in kB and 6 is the length of the label: "VmRSS: 2048 kB" gives 2097152.
  return std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

char const* request_read_timeout()
{
  return "header=20-40,MinRate=500 body=20,MinRate=500";
}

char const* httpd_binary() { return "/usr/sbin/apache2"; }
char const* httpd_module_dir() { return "/usr/lib/apache2/modules"; }

bool httpd_available()
{
  return ::access(httpd_binary(), X_OK) == 0;
}

uint16_t free_loopback_port()
{
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if(fd < 0)
    return 0;
  // The port is released again before the caller uses it, so another process can take it in
  // between; start() therefore picks anew on each attempt.
  uint16_t const port = bind_to_loopback(fd);
  ::close(fd);
  return port;
}

bool loopback_port_open(uint16_t port)
{
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if(fd < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool const open =
    ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

bool make_test_certificates(std::string const& dir, std::string const& name,
                            test_certificates_t& out)
{
  std::string const base = dir + "/" + name;
  out.ca_cert = base + "-ca.pem";
  out.ca_key = base + "-ca.key";
  out.server_cert = base + "-server.pem";
  out.server_key = base + "-server.key";
  std::string const csr = base + "-server.csr";
  std::string const ext = base + "-server.ext";
  // Clients that connect to an address look for it in subjectAltName, not in the CN.
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\n"
                        "basicConstraints=CA:FALSE\n"
                        "keyUsage=digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\n";
  // Each step needs the files of the one before: the CA signs itself, the server gets a key and a
  // request, and the CA signs that request. The first failure ends the chain.
  bool const made =
    run_quietly("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256"
                " -nodes -days 2 -subj '/CN=quillon test CA " + name + "'"
                " -keyout " + out.ca_key + " -out " + out.ca_cert) &&
    run_quietly("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256"
                " -nodes -subj /CN=127.0.0.1 -keyout " + out.server_key +
                " -out " + csr) &&
    run_quietly("openssl x509 -req -in " + csr + " -CA " + out.ca_cert +
                " -CAkey " + out.ca_key + " -CAcreateserial -days 2 -extfile " +
                ext + " -out " + out.server_cert);
  // The server's files become readable for other users; the CA's key keeps the mode that openssl
  // gave it.
  for(std::string const& file : { out.ca_cert, out.server_cert, out.server_key })
    ::chmod(file.c_str(), 0644);
  return made;
}

httpd_fixture_t::httpd_fixture_t() : root_("quillon-httpd")
{
  modules_ = { { "mpm_event_module", "mod_mpm_event.so" },
               { "authz_core_module", "mod_authz_core.so" },
               { "mime_module", "mod_mime.so" },
               { "log_config_module", "mod_log_config.so" }, // built in on Debian
               { "alias_module", "mod_alias.so" },
               { "headers_module", "mod_headers.so" },
               { "rewrite_module", "mod_rewrite.so" },
               { "reqtimeout_module", "mod_reqtimeout.so" } };
}

bool httpd_fixture_t::check_config(std::string& output)
{
  output.clear();
  if(!httpd_available() || root().empty())
    return false;
  make_folders();
  // Keeps the port of an earlier start, and otherwise picks one, because the Listen line needs a
  // number.
  if(port_ == 0)
    port_ = free_loopback_port();
  std::ofstream(config_file()) << config_text();
  return run_capturing(std::string(httpd_binary()) + " -t -f " + config_file(),
                       output);
}

bool httpd_fixture_t::start()
{
  error_.clear();
  if(!httpd_available())
    return fail("httpd is not installed at " + std::string(httpd_binary()));
  if(root().empty())
    return fail("cannot make the server folder");
  make_folders();

  for(int attempt = 0; attempt != 5; ++attempt)
  {
    port_ = free_loopback_port();
    tls_port_ = cert_file_.empty() ? 0 : free_loopback_port();
    // Both picks can give the same number, since the first port is released before the second is
    // sought.
    if(port_ == 0 || port_ == tls_port_)
      continue;
    std::ofstream(config_file()) << config_text();
    // With a stale file, read_pid() would name a process that is not this server.
    std::remove(pid_file().c_str());
    std::string output;
    if(!run_capturing(std::string(httpd_binary()) + " -f " + config_file() +
                        " -k start",
                      output))
    {
      // The output of each failed attempt is collected for the final message.
      error_ += output;
      continue;
    }
    if(wait_until_up())
      return true;
    // The daemon may be running without answering in time, so it is stopped before the next
    // attempt removes its pid file.
    stop();
  }
  return fail("httpd did not start: " + error_ + error_log());
}

// Asks with SIGTERM, and kills after 10 seconds. The daemon has detached itself and is no child of
// the test, so its end is polled for instead of awaited with waitpid. Without a pid there is
// nothing to do, which makes a second call harmless.
void httpd_fixture_t::stop()
{
  pid_t const pid = read_pid();
  if(pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  auto const deadline =
    std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while(process_alive(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if(process_alive(pid))
    ::kill(pid, SIGKILL);
  // A killed server leaves its pid file behind.
  std::remove(pid_file().c_str());
}

void httpd_fixture_t::make_folders() const
{
  std::filesystem::create_directories(root() + "/logs");
  std::filesystem::create_directories(root() + "/run");
  // The mode is set apart from the creation, so that workers running as another user can read the
  // folder whatever the umask is.
  std::filesystem::create_directories(document_root());
  ::chmod(document_root().c_str(), 0755);
}

// The order matters: httpd must load a module before it meets the directives of that module, so
// the LoadModule lines precede them, and the extra configuration comes last, where it can use all
// of them.
std::string httpd_fixture_t::config_text() const
{
  std::string text;
  text += "ServerRoot \"" + root() + "\"\n";
  text += "Listen 127.0.0.1:" + std::to_string(port_) + "\n";
  if(tls_port_ != 0)
    text += "Listen 127.0.0.1:" + std::to_string(tls_port_) + "\n";
  text += "ServerName 127.0.0.1\n";
  auto modules = modules_;
  if(!cert_file_.empty())
  {
    // The session cache named "shmcb:" further down comes from this module.
    modules.emplace_back("socache_shmcb_module", "mod_socache_shmcb.so");
    modules.emplace_back("ssl_module", "mod_ssl.so");
  }
  // Modules that the server has built in must not be loaded again.
  for(auto const& module : modules)
    text += "<IfModule !" + module.first + ">\n  LoadModule " + module.first +
            " " + httpd_module_dir() + "/" + module.second + "\n</IfModule>\n";
  for(auto const& module : module_files_)
    text += "LoadModule " + module.first + " \"" + module.second + "\"\n";
  // Only a server started by root can switch its workers to another user.
  if(::geteuid() == 0)
    text += "User www-data\nGroup www-data\n";
  text += "PidFile \"" + pid_file() + "\"\n";
  text += "DefaultRuntimeDir \"" + root() + "/run\"\n";
  text += "ErrorLog \"" + root() + "/logs/error.log\"\n";
  std::string level = log_level_;
  if(level.empty())
  {
    level = "warn";
    // The quillon level is added only when that module is loaded, as LogLevel can name only
    // modules that the server knows.
    for(auto const& module : module_files_)
      if(module.first == "quillon_module")
        level += " quillon:info";
  }
  text += "LogLevel " + level + "\n";
  // A line holds the request line, the Range header ("-" without one) and the final status, such
  // as "GET /a.mp4 HTTP/1.1 bytes=0-99 206".
  text += "LogFormat \"%r %{Range}i %>s\" quillon\n";
  text += "CustomLog \"" + root() + "/logs/access.log\" quillon\n";
  text += "TypesConfig /etc/mime.types\n";
  // These limits belong together: 2 processes of 16 threads give the 32 workers.
  text += "StartServers 1\nServerLimit 2\nThreadsPerChild 16\n"
          "MaxRequestWorkers 32\nMinSpareThreads 1\nMaxSpareThreads 32\n";
  text += "KeepAlive On\n";
  // As a packaged server has it: a client that sends its headers or body
  // slower than this holds a worker only until it is cut.
  text += std::string("RequestReadTimeout ") + request_read_timeout() + "\n";
  text += "DocumentRoot \"" + document_root() + "\"\n";
  text += "<Directory \"" + document_root() + "\">\n"
          "  Require all granted\n"
          "  AllowOverride None\n"
          "</Directory>\n";
  if(!cert_file_.empty())
  {
    text += "SSLSessionCache \"shmcb:" + root() + "/run/ssl_scache(51200)\"\n";
    text += "<VirtualHost 127.0.0.1:" + std::to_string(tls_port_) + ">\n"
            "  SSLEngine on\n"
            "  SSLCertificateFile \"" + cert_file_ + "\"\n"
            "  SSLCertificateKeyFile \"" + key_file_ + "\"\n"
            "</VirtualHost>\n";
  }
  text += extra_config_;
  return text;
}

std::vector<pid_t> httpd_fixture_t::children() const
{
  std::vector<pid_t> children;
  pid_t const parent = read_pid();
  if(parent <= 0)
    return children;
  // The newline keeps parent 12 from matching the line of parent 123.
  std::string const parent_line = "PPid:\t" + std::to_string(parent) + "\n";
  for(auto const& entry : std::filesystem::directory_iterator("/proc"))
  {
    std::string const name = entry.path().filename().string();
    // Only the entries of /proc with all-digit names are processes.
    if(name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if(read_text_file(entry.path().string() + "/status").find(parent_line) != std::string::npos)
      children.push_back(static_cast<pid_t>(std::atol(name.c_str())));
  }
  return children;
}

pid_t httpd_fixture_t::read_pid() const
{
  std::string const text = read_text_file(pid_file());
  // atol stops at the newline after the number; 0 stands for no pid, which the callers test for.
  return text.empty() ? 0 : static_cast<pid_t>(std::atol(text.c_str()));
}

bool httpd_fixture_t::wait_until_up() const
{
  auto const deadline =
    std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while(std::chrono::steady_clock::now() < deadline)
  {
    // The pid file alone does not show that connections are accepted, so each configured port is
    // tried as well.
    if(read_pid() > 0 && loopback_port_open(port_) &&
       (tls_port_ == 0 || loopback_port_open(tls_port_)))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

} // namespace trov_test
