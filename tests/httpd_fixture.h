#ifndef QUILLON_TESTS_HTTPD_FIXTURE_H
#define QUILLON_TESTS_HTTPD_FIXTURE_H

// A private Apache httpd for tests: its own ServerRoot, configuration,
// document root, pid file and logs in a temporary folder, listening on
// 127.0.0.1 with free ports (plain HTTP, and HTTPS when a certificate is
// given). Started with "apache2 -f <conf> -k start", stopped with SIGTERM
// to the pid in its pid file. Also makes a throw-away certificate authority
// with the openssl command for HTTPS tests.
//
//   trov::test::httpd_fixture_t httpd;
//   httpd.write_document("media/a.mp4", bytes);
//   httpd.add_config("Redirect 500 /fail");
//   ASSERT_TRUE(httpd.start()) << httpd.last_error();
//   ... httpd.url("/media/a.mp4") ...
//
// Every access is logged to access_log() as one line: the request line, the
// Range header ("-" when absent) and the final status.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace trov {
namespace test {

/// Where Debian installs the server and its modules.
inline char const* httpd_binary() { return "/usr/sbin/apache2"; }
inline char const* httpd_module_dir() { return "/usr/lib/apache2/modules"; }

/// True when the httpd binary is installed.
inline bool httpd_available()
{
  return ::access(httpd_binary(), X_OK) == 0;
}

/// A TCP port on 127.0.0.1 that was free a moment ago (bind to port 0).
inline uint16_t free_loopback_port()
{
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if(fd < 0)
    return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  uint16_t port = 0;
  socklen_t length = sizeof address;
  if(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

/// True when something accepts connections on 127.0.0.1:port.
inline bool loopback_port_open(uint16_t port)
{
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if(fd < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool const open =
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

/// The whole content of a file; empty when it cannot be read.
inline std::string read_text_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Runs a shell command quietly; true when it exits with 0.
inline bool run_quietly(std::string const& command)
{
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

/// Runs a shell command; true when it exits with 0. `output` receives what
/// it wrote to standard output and standard error.
inline bool run_capturing(std::string const& command, std::string& output)
{
  output.clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if(pipe == nullptr)
    return false;
  char buffer[4096];
  std::size_t n;
  while((n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
    output.append(buffer, n);
  return ::pclose(pipe) == 0;
}

/// A temporary folder that all users may enter and read (the httpd's
/// workers run as www-data), removed with everything in it.
class temp_folder_t
{
public:
  explicit temp_folder_t(char const* prefix = "quillon-test")
  {
    std::string pattern = std::filesystem::temp_directory_path().string() +
                          "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if(::mkdtemp(buffer.data()) != nullptr)
    {
      path_ = buffer.data();
      ::chmod(path_.c_str(), 0755);
    }
  }

  ~temp_folder_t()
  {
    if(!path_.empty())
    {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }

  temp_folder_t(temp_folder_t const&) = delete;
  temp_folder_t& operator=(temp_folder_t const&) = delete;

  /// Empty when the folder could not be made.
  std::string const& path() const { return path_; }

  /// Writes `bytes` to `relative` below the folder (parent folders made,
  /// everything readable by all) and returns the full path.
  std::string write_file(std::string const& relative, std::string const& bytes)
  {
    std::filesystem::path const file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    for(auto dir = file.parent_path();
        dir.string().size() > path_.size(); dir = dir.parent_path())
      ::chmod(dir.c_str(), 0755);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(file.c_str(), 0644);
    return file.string();
  }

private:
  std::string path_;
};

/// A throw-away certificate authority and a server certificate for
/// 127.0.0.1 (subjectAltName IP:127.0.0.1) signed by it, made with the
/// openssl command in `dir`.
struct test_certificates_t
{
  std::string ca_cert;
  std::string ca_key;
  std::string server_cert;
  std::string server_key;
};

/// Makes a CA named `name` (files <name>-ca.pem, <name>-ca.key) and a server
/// certificate signed by it (<name>-server.pem, <name>-server.key). False
/// when openssl fails.
inline bool make_test_certificates(std::string const& dir,
                                   std::string const& name,
                                   test_certificates_t& out)
{
  std::string const base = dir + "/" + name;
  out.ca_cert = base + "-ca.pem";
  out.ca_key = base + "-ca.key";
  out.server_cert = base + "-server.pem";
  out.server_key = base + "-server.key";
  std::string const csr = base + "-server.csr";
  std::string const ext = base + "-server.ext";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\n"
                        "basicConstraints=CA:FALSE\n"
                        "keyUsage=digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\n";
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
  for(std::string const& file : { out.ca_cert, out.server_cert, out.server_key })
    ::chmod(file.c_str(), 0644);
  return made;
}

/// A private httpd. Configure it (documents, modules, extra lines, TLS)
/// before start(); the destructor stops it and removes its folder.
class httpd_fixture_t
{
public:
  httpd_fixture_t() : root_("quillon-httpd")
  {
    modules_ = { { "mpm_event_module", "mod_mpm_event.so" },
                 { "authz_core_module", "mod_authz_core.so" },
                 { "mime_module", "mod_mime.so" },
                 { "log_config_module", "mod_log_config.so" }, // built in on Debian
                 { "alias_module", "mod_alias.so" },
                 { "headers_module", "mod_headers.so" },
                 { "rewrite_module", "mod_rewrite.so" } };
  }

  ~httpd_fixture_t() { stop(); }

  httpd_fixture_t(httpd_fixture_t const&) = delete;
  httpd_fixture_t& operator=(httpd_fixture_t const&) = delete;

  /// The ServerRoot folder.
  std::string const& root() const { return root_.path(); }

  /// The DocumentRoot folder.
  std::string document_root() const { return root() + "/htdocs"; }

  /// Writes a document below the document root; returns its path.
  std::string write_document(std::string const& relative,
                             std::string const& bytes)
  {
    return root_.write_file("htdocs/" + relative, bytes);
  }

  /// Loads one more module from the module folder
  /// (add_module("proxy_module", "mod_proxy.so")).
  void add_module(std::string const& name, std::string const& file)
  {
    modules_.emplace_back(name, file);
  }

  /// Loads a module from a file outside the module folder (a module built
  /// by this project: load_module_file("quillon_module", path)).
  void load_module_file(std::string const& name, std::string const& path)
  {
    module_files_.emplace_back(name, path);
  }

  /// The LogLevel line's arguments ("warn" unless set; "warn quillon:trace1"
  /// raises one module's level).
  void set_log_level(std::string const& level) { log_level_ = level; }

  /// Writes the configuration and asks httpd to check it ("-t") without
  /// starting; `output` receives what httpd printed. True when it passed.
  bool check_config(std::string& output)
  {
    output.clear();
    if(!httpd_available() || root().empty())
      return false;
    std::filesystem::create_directories(root() + "/logs");
    std::filesystem::create_directories(root() + "/run");
    std::filesystem::create_directories(document_root());
    if(port_ == 0)
      port_ = free_loopback_port();
    std::ofstream(config_file()) << config_text();
    return run_capturing(std::string(httpd_binary()) + " -t -f " + config_file(),
                         output);
  }

  /// A configuration line added at the end of the main server's
  /// configuration (and so inherited by the HTTPS virtual host).
  void add_config(std::string const& line) { extra_config_ += line + "\n"; }

  /// Serves HTTPS on a second port with this certificate and key.
  void enable_tls(std::string const& cert_file, std::string const& key_file)
  {
    cert_file_ = cert_file;
    key_file_ = key_file;
  }

  /// Starts the server and waits until it accepts connections; tries a
  /// few ports when another process takes one first. False on failure
  /// (see last_error()).
  bool start()
  {
    error_.clear();
    if(!httpd_available())
      return fail("httpd is not installed at " + std::string(httpd_binary()));
    if(root().empty())
      return fail("cannot make the server folder");
    std::filesystem::create_directories(root() + "/logs");
    std::filesystem::create_directories(root() + "/run");
    std::filesystem::create_directories(document_root());
    ::chmod(document_root().c_str(), 0755);

    for(int attempt = 0; attempt != 5; ++attempt)
    {
      port_ = free_loopback_port();
      tls_port_ = cert_file_.empty() ? 0 : free_loopback_port();
      if(port_ == 0 || port_ == tls_port_)
        continue;
      std::ofstream(config_file()) << config_text();
      std::remove(pid_file().c_str());
      std::string output;
      if(!run_capturing(std::string(httpd_binary()) + " -f " + config_file() +
                          " -k start",
                        output))
      {
        error_ += output;
        continue;
      }
      if(wait_until_up())
        return true;
      stop();
    }
    return fail("httpd did not start: " + error_ + error_log());
  }

  /// Sends SIGTERM to the server and waits (at most 10 s, then SIGKILL)
  /// until it is gone.
  void stop()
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
    std::remove(pid_file().c_str());
  }

  uint16_t port() const { return port_; }
  uint16_t tls_port() const { return tls_port_; }

  /// "http://127.0.0.1:<port>" + path.
  std::string url(std::string const& path) const
  {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  /// "https://127.0.0.1:<tls port>" + path.
  std::string tls_url(std::string const& path) const
  {
    return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
  }

  std::string error_log() const
  {
    return read_text_file(root() + "/logs/error.log");
  }

  /// One line per request: request line, Range header, final status.
  std::string access_log() const
  {
    return read_text_file(root() + "/logs/access.log");
  }

  std::string const& last_error() const { return error_; }

  std::string config_file() const { return root() + "/httpd.conf"; }
  std::string pid_file() const { return root() + "/run/httpd.pid"; }

private:
  bool fail(std::string const& text)
  {
    error_ = text;
    return false;
  }

  std::string config_text() const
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
      modules.emplace_back("socache_shmcb_module", "mod_socache_shmcb.so");
      modules.emplace_back("ssl_module", "mod_ssl.so");
    }
    // Modules that the server has built in must not be loaded again.
    for(auto const& module : modules)
      text += "<IfModule !" + module.first + ">\n  LoadModule " + module.first +
              " " + httpd_module_dir() + "/" + module.second + "\n</IfModule>\n";
    for(auto const& module : module_files_)
      text += "LoadModule " + module.first + " \"" + module.second + "\"\n";
    if(::geteuid() == 0)
      text += "User www-data\nGroup www-data\n";
    text += "PidFile \"" + pid_file() + "\"\n";
    text += "DefaultRuntimeDir \"" + root() + "/run\"\n";
    text += "ErrorLog \"" + root() + "/logs/error.log\"\n";
    text += "LogLevel " + log_level_ + "\n";
    text += "LogFormat \"%r %{Range}i %>s\" quillon\n";
    text += "CustomLog \"" + root() + "/logs/access.log\" quillon\n";
    text += "TypesConfig /etc/mime.types\n";
    text += "StartServers 1\nServerLimit 2\nThreadsPerChild 16\n"
            "MaxRequestWorkers 32\nMinSpareThreads 1\nMaxSpareThreads 32\n";
    text += "KeepAlive On\n";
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

  pid_t read_pid() const
  {
    std::string const text = read_text_file(pid_file());
    return text.empty() ? 0 : static_cast<pid_t>(std::atol(text.c_str()));
  }

  // A zombie (nobody reaps a daemon in some containers) counts as gone.
  static bool process_alive(pid_t pid)
  {
    if(::kill(pid, 0) != 0)
      return errno != ESRCH;
    std::string const stat =
      read_text_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t const paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ||
           stat[paren + 2] != 'Z';
  }

  bool wait_until_up() const
  {
    auto const deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while(std::chrono::steady_clock::now() < deadline)
    {
      if(read_pid() > 0 && loopback_port_open(port_) &&
         (tls_port_ == 0 || loopback_port_open(tls_port_)))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  temp_folder_t root_;
  std::vector<std::pair<std::string, std::string>> modules_;
  std::vector<std::pair<std::string, std::string>> module_files_;
  std::string log_level_ = "warn";
  std::string extra_config_;
  std::string cert_file_;
  std::string key_file_;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
  std::string error_;
};

} // namespace test
} // namespace trov

#endif
