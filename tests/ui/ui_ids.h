// Resource identifiers of the window system's tests.
#pragma once
// Numbers that the tests use to load resources and find controls, grouped by kind: strings from
// 100, dialogs from 200, the icon at 300 and controls from 1001.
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
constexpr int IDS_PAGE_NAME = 101;
constexpr int IDS_PAGE_COUNT = 102;
constexpr int IDS_OPTIONS = 103;
constexpr int IDD_PAGE_NAME = 201;
constexpr int IDD_PAGE_COUNT = 202;
constexpr int IDD_CONTROLS = 203;
// Continues after IDC_LABEL, 1009; two controls of one dialog must not share a number.
constexpr int IDC_TREE = 1010;
constexpr int IDC_LIST = 1011;
constexpr int IDC_NUMBER = 1012;
constexpr int IDC_SPIN = 1013;
