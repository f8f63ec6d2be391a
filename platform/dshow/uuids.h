// Identifiers of the streaming architecture: the kernel-streaming media types, formats and pin
// categories (platform/ks), time formats, device categories and the classes of the system's own
// filters and objects.
#pragma once
#include "platform/base/guid.h"
#include "platform/ks/ksmedia.h"

// Compile-time constants through which components built apart from each other name the same time
// format, category or class, since COM compares such identifiers purely by value. Each is inline
// constexpr, so every source file that includes the header shares one definition and no separate
// file has to define them. A mistyped digit still compiles as long as it parses, and shows only at
// run time, as an object that is not found or a format that is refused.
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// Time formats of IMediaSeeking.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
// The five formats differ only in the last digit of the first group, 70 to 74, so a comparison has
// to cover the whole identifier. Positions mean nothing without the format in force: the same
// number is a frame index under one and a count of 100 ns units under TIME_FORMAT_MEDIA_TIME.
inline constexpr GUID TIME_FORMAT_FRAME = MakeGuid("7B785570-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_FIELD = MakeGuid("7B785571-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_BYTE = MakeGuid("7B785572-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_SAMPLE = MakeGuid("7B785573-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = MakeGuid("7B785574-8C82-11CF-BC0C-00AA00AC74F6");

// The pin category property set (AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY) and the capture
// graph builder's search directions.
inline constexpr GUID AMPROPSETID_Pin = MakeGuid("9B00F101-1567-11D1-B3F1-00AA003761C5");
// These two go where the graph builder's FindInterface takes a pin category, and limit the search
// to one side of the starting filter. They are not categories of a pin.
inline constexpr GUID LOOK_UPSTREAM_ONLY = MakeGuid("AC798BE0-98E3-11D1-B3F1-00AA003761C5");
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = MakeGuid("AC798BE1-98E3-11D1-B3F1-00AA003761C5");

// Categories of the system device enumerator. The AM_KSCATEGORY_ ids are the kernel-streaming
// interface classes under which a driver's filters are published.
inline constexpr GUID CLSID_ActiveMovieCategories = MakeGuid("DA4E3DA0-D07D-11D0-BD50-00A0C911CE86");
// The device enumerator takes one of these class identifiers to choose which group of devices to
// list. They are a separate set from the AM_KSCATEGORY_ values below: the video input category and
// AM_KSCATEGORY_VIDEO, for instance, are different identifiers and cannot stand in for each other.
inline constexpr GUID CLSID_LegacyAmFilterCategory = MakeGuid("083863F1-70DE-11D0-BD40-00A0C911CE86");
inline constexpr GUID CLSID_VideoInputDeviceCategory = MakeGuid("860BB310-5D01-11D0-BD3B-00A0C911CE86");
inline constexpr GUID CLSID_AudioInputDeviceCategory = MakeGuid("33D9A762-90C8-11D0-BD43-00A0C911CE86");
inline constexpr GUID CLSID_AudioRendererCategory = MakeGuid("E0F158E1-CB04-11D0-BD4E-00A0C911CE86");
inline constexpr GUID CLSID_VideoCompressorCategory = MakeGuid("33D9A760-90C8-11D0-BD43-00A0C911CE86");
inline constexpr GUID AM_KSCATEGORY_CAPTURE = MakeGuid("65E8773D-8F56-11D0-A3B9-00A0C9223196");
inline constexpr GUID AM_KSCATEGORY_RENDER = MakeGuid("65E8773E-8F56-11D0-A3B9-00A0C9223196");
// Video ends its first group in 05 and audio in 04, the reverse of the order here; the crossbar
// and tuner pair below is reversed in the same way, 801 before 800.
inline constexpr GUID AM_KSCATEGORY_VIDEO = MakeGuid("6994AD05-93EF-11D0-A3CC-00A0C9223196");
inline constexpr GUID AM_KSCATEGORY_AUDIO = MakeGuid("6994AD04-93EF-11D0-A3CC-00A0C9223196");
inline constexpr GUID AM_KSCATEGORY_CROSSBAR = MakeGuid("A799A801-A46D-11D0-A18C-00A02401DCD4");
inline constexpr GUID AM_KSCATEGORY_TVTUNER = MakeGuid("A799A800-A46D-11D0-A18C-00A02401DCD4");

// Objects of the streaming runtime.
inline constexpr GUID CLSID_FilterGraph = MakeGuid("E436EBB3-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID CLSID_CaptureGraphBuilder2 = MakeGuid("BF87B6E1-8C27-11D0-B3F0-00AA003761C5");
inline constexpr GUID CLSID_FilterMapper2 = MakeGuid("CDA42200-BD88-11D0-BD4E-00A0C911CE86");
inline constexpr GUID CLSID_SystemDeviceEnum = MakeGuid("62BE5D10-60EB-11D0-BD3B-00A0C911CE86");
// The clock, the filter graph and the async reader share all but the last digit of the first group
// (EBB1, EBB3, EBB5), so they are easy to confuse in a log.
inline constexpr GUID CLSID_SystemClock = MakeGuid("E436EBB1-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID CLSID_MemoryAllocator = MakeGuid("1E651CC0-B199-11D0-8212-00C04FC32C45");
inline constexpr GUID CLSID_CDeviceMoniker = MakeGuid("4315D437-5B8C-11D0-BD3B-00A0C911CE86");

// Stock filters.
inline constexpr GUID CLSID_SmartTee = MakeGuid("CC58E280-8AA1-11D1-B3F1-00AA003761C5");
inline constexpr GUID CLSID_InfTee = MakeGuid("F8388A40-D5BB-11D0-BE5A-0080C706568E");
inline constexpr GUID CLSID_FileWriter = MakeGuid("8596E5F0-0DA5-11D0-BD21-00A0C911CE86");
inline constexpr GUID CLSID_AsyncReader = MakeGuid("E436EBB5-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID CLSID_AviDest = MakeGuid("E2510970-F137-11CE-8B67-00AA00A3F1A6");
inline constexpr GUID CLSID_AviSplitter = MakeGuid("1B544C20-FD0B-11CE-8C63-00AA0044B51E");
inline constexpr GUID CLSID_DVSplitter = MakeGuid("4EB31670-9FC6-11CF-AF6E-00AA00B67A42");
inline constexpr GUID CLSID_DVMux = MakeGuid("129D7E40-C10D-11D0-AFB9-00AA00B67A42");
inline constexpr GUID CLSID_ACMWrapper = MakeGuid("6A08CF80-0E18-11CF-A24D-0020AFD79767");
inline constexpr GUID CLSID_MPEG2Demultiplexer = MakeGuid("AFB6C280-2C41-11D3-8A60-0000F81E0E4A");
inline constexpr GUID CLSID_VideoRenderer = MakeGuid("70E102B0-5556-11CE-97C0-00AA0055595A");
// A different class from CLSID_VideoRenderer, so code that looks for a video renderer in a graph
// by class has to test each identifier it means to accept.
inline constexpr GUID CLSID_VideoRendererDefault = MakeGuid("6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50");
inline constexpr GUID CLSID_VideoMixingRenderer9 = MakeGuid("51B4ABF3-748F-4E3B-A276-C828330E926A");
inline constexpr GUID CLSID_DSoundRender = MakeGuid("79376820-07D0-11CF-A24D-0020AFD79767");
inline constexpr GUID CLSID_NullRenderer = MakeGuid("C1F400A4-3F08-11D3-9F0B-006008039E37");
