/*
 * Routes message boxes through a replaceable service. An atomic pointer holds a test's service,
 * and while it is null every call uses a function-local wxMessageBox service.
 */
#include "message_box.h"

#include <wx/msgdlg.h>

#include <atomic>

namespace kestrova {

namespace {

class WxMessageBoxService final : public MessageBoxService {
public:
    int Show(const std::wstring& text, const std::wstring& caption, long style) override {
        return wxMessageBox(wxString(text), wxString(caption), style);
    }
};

WxMessageBoxService& DefaultService() {
    static WxMessageBoxService service;
    return service;
}

std::atomic<MessageBoxService*> g_service{nullptr};

}  // namespace

MessageBoxService& MessageBoxes() {
    // The acquire load pairs with the release store below, so a service installed on one thread is
    // seen whole on another.
    MessageBoxService* s = g_service.load(std::memory_order_acquire);
    return s ? *s : DefaultService();
}

void SetMessageBoxService(MessageBoxService* service) { g_service.store(service, std::memory_order_release); }

int ShowMessageBox(const std::wstring& text) { return MessageBoxes().Show(text, kMessageBoxCaption, wxOK); }

}  // namespace kestrova
