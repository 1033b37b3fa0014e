// The pictures the program loads from its Res/ folder are all made by the
// resource generator: every styled button of every dialog gets its icon.
#include <gtest/gtest.h>

#include <QIcon>
#include <memory>

#include "app/cover/cover_print_dlg.h"
#include "app/program/burn_dlg.h"
#include "app/program/main_dlg.h"
#include "app/program/small_dialogs.h"
#include "tests/app_program/fakes.h"

namespace {

// The caption and icon state of each styled button of a dialog.
std::vector<std::pair<std::string, bool>> ButtonIcons(QWidget& dialog) {
  std::vector<std::pair<std::string, bool>> out;
  for (ui::CStyledButton* b : dialog.findChildren<ui::CStyledButton*>())
    out.push_back({b->text().toStdString(), !b->Icon().isNull()});
  return out;
}

TEST(ProgramResources, EveryButtonIconExists) {
  apptest::FakeSeams seams;
  apptest::FakeControl control;
  CMainDlg main(&control);
  main.EnsureInitialized();
  EXPECT_FALSE(main.windowIcon().isNull());

  CBurnDlg burn(&main);
  burn.OnInitDialog();
  CFileMissingDlg missing("/music/none.wav", nullptr);
  cover::CCoverPrintDlg coverDlg({});
  struct Case {
    const char* dialog;
    QWidget* widget;
    size_t buttons;
  } cases[] = {{"Burn Now", &burn, 3}, {"Missing file", &missing, 1}, {"Cover", &coverDlg, 7}};
  for (const Case& c : cases) {
    const auto icons = ButtonIcons(*c.widget);
    EXPECT_EQ(icons.size(), c.buttons) << c.dialog;
    for (const auto& [caption, loaded] : icons) EXPECT_TRUE(loaded) << c.dialog << ": " << caption;
  }
}

TEST(ProgramResources, PicturesExist) {
  CPictureImage splash;
  EXPECT_TRUE(splash.LoadFromResource(139));
  for (int id : {128, 140, 143, 144, 165, 166, 167, 168, 173, 174})
    EXPECT_FALSE(QImage(QString::fromStdString(ui::ResourceImagePath(id))).isNull()) << id;
}

}  // namespace
