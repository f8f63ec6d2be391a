// Interface handlers and property pages that the registry names for a property set the driver
// reports: the proxy aggregates the handler inside the capture filter and offers the pages.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/ocidl.h"
#include "platform/dshow/regutil.h"
#include "tests/ksproxy/graph_rig.h"
#include "tests/ksproxy/test_handler.h"

namespace {

using namespace ksproxy_test;
namespace reg = plat::dshow::reg;

const std::u16string kControl = u"Machine\\System\\CurrentControlSet\\Control\\";
const CLSID kPage = MakeGuid("5D3C0B8A-1E42-4F6A-9C7D-2B8E4A6F0C31");
const GUID kForeignSet = MakeGuid("5D3C0B8A-1E42-4F6A-9C7D-2B8E4A6F0C32");

void RegisterHandler() {
  const std::u16string set = plat::FormatGuidW(PROPSETID_AvBoxDevice);
  const std::u16string server = std::u16string(reg::kClassesRoot) + set + u"\\InprocServer32";
  ASSERT_TRUE(reg::SetString(server, u"", plat::Widen(TEST_HANDLER_PATH)));
  ASSERT_TRUE(reg::SetString(server, u"ThreadingModel", u"Both"));
  const std::u16string handler = kControl + u"MediaInterfaces\\" + set;
  ASSERT_TRUE(reg::SetString(handler, u"", u"Test Interface Handler"));
  std::vector<BYTE> iid(sizeof(IID));
  std::memcpy(iid.data(), &IID_ITestDeviceInfo, sizeof(IID));
  ASSERT_TRUE(reg::SetBinary(handler, u"IID", iid));
  ASSERT_TRUE(reg::SetString(kControl + u"MediaSets\\" + set + u"\\PropertyPages\\" +
                                 plat::FormatGuidW(kPage),
                             u"", u"Test Page"));
  // A set the driver does not report: neither its handler nor its pages are taken.
  const std::u16string foreign = plat::FormatGuidW(kForeignSet);
  ASSERT_TRUE(reg::SetString(kControl + u"MediaInterfaces\\" + foreign, u"", u"Foreign"));
  ASSERT_TRUE(reg::SetString(kControl + u"MediaSets\\" + foreign + u"\\PropertyPages\\" +
                                 plat::FormatGuidW(kForeignSet),
                             u"", u"Foreign Page"));
}

using Handlers = ProxyGraphTest;

TEST_F(Handlers, TheRegisteredHandlerIsAggregatedAndThePagesAreOffered) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_NO_FATAL_FAILURE(RegisterHandler());
  // A fresh filter reads the keys as it is made.
  auto filters = BindAll(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(filters.size(), 1u);
  ComPtr<IBaseFilter> capture = filters[0];

  auto info = QueryAs<ITestDeviceInfo>(capture.Get(), IID_ITestDeviceInfo);
  ASSERT_TRUE(info) << "the handler is not aggregated";
  DeviceInfo data{};
  EXPECT_EQ(info->ReadDeviceInfo(&data, sizeof data), S_OK);
  EXPECT_EQ(data.FirmwareVersion, GraphRig::Warm().deviceInfo[0]);
  // One object: the handler's interface leads back to the filter.
  auto back = QueryAs<IBaseFilter>(info.Get(), IID_IBaseFilter);
  EXPECT_EQ(back.Get(), capture.Get());
  back.Reset();

  auto pages = QueryAs<ISpecifyPropertyPages>(capture.Get(), IID_ISpecifyPropertyPages);
  ASSERT_TRUE(pages);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_EQ(uuids.pElems[0], kPage);
  CoTaskMemFree(uuids.pElems);

  // The filter and its handler go when the last reference does.
  pages.Reset();
  info.Reset();
  capture.Reset();
  filters.clear();
}

TEST_F(Handlers, WithoutRegisteredHandlersTheFilterOffersNoPages) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  EXPECT_FALSE(QueryAs<ITestDeviceInfo>(rig.capture.Get(), IID_ITestDeviceInfo));
  EXPECT_FALSE(QueryAs<ISpecifyPropertyPages>(rig.capture.Get(), IID_ISpecifyPropertyPages));
}

}  // namespace
