/*
 * Puts the filter library's registration and the encoder firmware file on the machine.
 * InstallSoftware registers the stock filters in the process, then calls the library's own
 * registration, and writes the firmware last, so a failed registration leaves the drive untouched.
 * The file's bytes are built in memory on each run and compared with what is on disk.
 */
#include "apps/lunetka/install.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/firmware_image.h"
#include "platform/base/status.h"
#include "platform/filters/stock.h"

namespace lunetka {
namespace {

// The project's encoder image: its header and check are what the box runs it by.
constexpr std::size_t kFirmwareBytes = 120'000;

// Writes `image` to `path` unless the file holds it already.
bool PlaceFile(const std::string& path, const std::vector<std::uint8_t>& image) {
  std::error_code ec;
  // An error here is not looked at: if the folder is still missing, opening the file below fails
  // and the result is false.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      const std::vector<std::uint8_t> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == image) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // The flush pushes buffered bytes out before the stream's state is read; a failed open or write
  // shows in that state too.
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string FirmwarePath(const plat::Machine& machine) {
  return machine.DriveRoot('c') + "/Windows/System32/drivers/fenmora.fw";
}

HRESULT InstallSoftware(const plat::Machine& machine, const std::string& filterLibrary) {
  plat::filters::RegisterStockFilters();
  const HRESULT hr = graphjob::CallServerExport(filterLibrary, "DllRegisterServer");
  if (FAILED(hr)) return hr;
  // On success the library's own code is passed on, so a success code other than S_OK reaches the
  // caller unchanged.
  return PlaceFile(FirmwarePath(machine), boxsim::EncoderFirmwareImage(kFirmwareBytes)) ? hr : E_FAIL;
}

}  // namespace lunetka
