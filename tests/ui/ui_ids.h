// Resource identifiers of the window system's tests.
#pragma once
constexpr int IDS_HELLO = 100;
constexpr int IDD_FORM = 200;
constexpr int IDI_DOT = 300;
constexpr int IDC_NAME = 1001;
constexpr int IDC_COUNT = 1002;
constexpr int IDC_LOUD = 1003;
constexpr int IDC_RED = 1004;
constexpr int IDC_GREEN = 1005;
constexpr int IDC_BLUE = 1006;
constexpr int IDC_KIND = 1007;
constexpr int IDC_ITEMS = 1008;
constexpr int IDC_LABEL = 1009;
