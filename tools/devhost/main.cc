// zelvo-devhost: the program's page server and page bridge without a window
// (see README.md and devhost.h).
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded_file.h"
#include "base/media_address.h"
#include "desktop/linux/page_shim.h"
#include "devhost/devhost.h"
#include "devhost/fixture_files.h"
#include "devhost/web_session.h"
#include "pagebridge/asset.h"
#include "pagebridge/embedded_files.h"

int main(int argc, char** argv) {
  using namespace zelvo;
  std::string fixtures;
  devhost::Settings settings;
  devhost::WebSession web;
  bool media_host_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--print-shim") {
      std::cout << desktop::PageShim();
      return 0;
    } else if (arg == "--fixtures" && has_value) {
      fixtures = argv[++i];
    } else if (arg == "--media-host" && has_value) {
      settings.media_host = argv[++i];
      media_host_given = true;
    } else if (arg == "--version" && has_value) {
      settings.version = argv[++i];
    } else if (arg == "--root" && has_value) {
      web.root = argv[++i];
    } else if (arg == "--relay" && has_value) {
      web.relay = argv[++i];
    } else if (arg == "--root-pem" && has_value) {
      web.root_pem = argv[++i];
    } else {
      std::cerr << "usage: zelvo-devhost [--fixtures DIR] [--media-host HOST] [--version V]\n"
                   "                     [--root DIR --relay URL [--root-pem FILE]] | --print-shim\n";
      return 2;
    }
  }
  if (web.root.empty() != web.relay.empty() || (web.root.empty() && !web.root_pem.empty())) {
    std::cerr << "zelvo-devhost: --root and --relay go together (--root-pem only with them)\n";
    return 2;
  }

  // As in the program: the pages' policy names the media server that the
  // relay base gives, the one the group call page dials.
  if (!web.relay.empty() && !media_host_given) {
    const std::optional<MediaAddress> media = MediaAddressOf(web.relay);
    settings.media_host = media ? media->authority : "";
  }

  std::vector<devhost::FixtureFile> extra;
  if (!fixtures.empty()) {
    Result<std::vector<devhost::FixtureFile>> read = devhost::ReadFixtures(fixtures);
    if (!read) {
      std::cerr << "zelvo-devhost: " << read.error().Message() << "\n";
      return 2;
    }
    extra = std::move(*read);
  }
  std::vector<EmbeddedFile> app(pagebridge::AppFiles().begin(), pagebridge::AppFiles().end());
  for (const devhost::FixtureFile& f : extra) app.push_back({f.name, f.bytes});
  const pagebridge::AssetSets sets{pagebridge::FileSet(app), pagebridge::FileSet(pagebridge::CallFiles())};

  std::ios::sync_with_stdio(false);
  // Reading the input must not flush the output from this thread: the
  // bridge's tasks write it at the same time (under the host's lock).
  std::cin.tie(nullptr);
  // The web-host mode: the real account session answers the page.
  std::shared_ptr<webhost::Guest> guest;
  std::string session_error;
  if (!web.root.empty()) {
    settings.session = [&](devhost::EventFn events) -> std::shared_ptr<pagebridge::Dispatcher> {
      Result<devhost::WebSessionHandle> opened = devhost::OpenWebSession(web, std::move(events));
      if (!opened) {
        session_error = opened.error().Message();
        return nullptr;
      }
      guest = opened->guest;
      return opened->calls;
    };
  }
  devhost::DevHost host(sets, settings, std::cout);
  if (!session_error.empty()) {
    std::cerr << "zelvo-devhost: " << session_error << "\n";
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty()) host.Line(line);
  }
  host.EndInput();
  if (guest) guest->Close();
  return 0;
}
