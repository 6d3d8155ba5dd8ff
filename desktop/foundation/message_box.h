#pragma once
// Message boxes behind a small interface, so that tests can answer them.
#include <string>

namespace kestrova {

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Shows `text` with `caption`; `style` takes wxWidgets' message-box flags
    // (wxOK, wxYES_NO, wxICON_...). Returns the button chosen (wxOK, wxYES,
    // wxNO, wxCANCEL).
    virtual int Show(const std::wstring& text, const std::wstring& caption, long style) = 0;
};

// The service in use: wxMessageBox unless a test installed another.
MessageBoxService& MessageBoxes();
// Installs a service (not owned); null restores the wxMessageBox one.
void SetMessageBoxService(MessageBoxService* service);

// A plain box with the program's name as caption and an OK button, as the
// program shows its fixed messages.
int ShowMessageBox(const std::wstring& text);
// The caption of the program's message boxes.
inline constexpr const wchar_t* kMessageBoxCaption = L"Kestrova";

}  // namespace kestrova
