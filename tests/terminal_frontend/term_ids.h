// Resource identifiers of the terminal front end's tests.
#pragma once
constexpr int IDD_TERM_FORM = 200;
constexpr int IDC_TERM_LABEL = 1001;
constexpr int IDC_TERM_NAME = 1002;
constexpr int IDC_TERM_LOUD = 1003;
