// The placeholder main dialog comes up on a display with its video panel.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "main_dlg.h"

namespace {

TEST(MainDialog, TitleAndNativeVideoPanel) {
    int argc = 1;
    char arg0[] = "desktop_main_dlg_test";
    char* argv[] = {arg0, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv));
    {
        auto* dlg = new COmbrantDlg(nullptr);
        EXPECT_EQ(dlg->GetTitle(), wxT("Kestrova"));
        ASSERT_NE(dlg->VideoPanel(), nullptr);
        dlg->Show();
        wxTheApp->Yield(true);
        EXPECT_NE(dlg->VideoPanel()->GetHandle(), nullptr);
        dlg->Destroy();
        wxTheApp->Yield(true);
    }
    wxEntryCleanup();
}

}  // namespace
