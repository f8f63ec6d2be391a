// The proxy's COM server module: the proxy filter under the class that device monikers bind.
#include "platform/dshow/combase.h"
#include "platform/dshow/devenum.h"
#include "platform/ksproxy/proxy.h"

CFactoryTemplate g_Templates[] = {
    {u"ActiveMovie Filter Class Manager proxy", &plat::dshow::kDefaultDeviceFilterClsid,
     &plat::ksproxy::CKsProxy::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
