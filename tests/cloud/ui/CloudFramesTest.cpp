#include "cloud/ui/CloudTexturesGL.h"
#include "cloud/ui/QsCloudFrme.h"
#include "cloud/ui/QsImageFrme.h"

#include "../../foundation/ui/UiTestApp.h"
#include "../../scans/ui/UiBoxes.h"
#include "cloud/QsClTypes.h"
#include "cloud/QsITypes.h"
#include "scans/ui/QsFileDialogs.h"
#include "support/ExternalTool.h"
#include "support/FifoGuard.h"
#include "support/TestSupport.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTableWidget>
#include <QTest>

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

QApplication *App() {
  if (!QCoreApplication::instance())
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return cvxtest::UiApp();
}

} // namespace

TEST(CloudFrame, LibraryProgressIsAPercentageWithoutOverflow) {
  const struct {
    int64_t W, L;
    int32_t Pos;
  } cases[] = {{3, 8, 38},          {1, 8, 12},         {5, 0, -1}, {0, 4, 0}, {8, 8, 100},
               // Steps times 100 beyond 32 bits still give the true ratio.
               {3000000000LL, 4000000000LL, 75}, {50000000, 100000000, 50}, {9, 4, 100}};
  for (const auto &c : cases)
    EXPECT_EQ(QsCloudMessagePos(c.W, c.L), c.Pos) << c.W << "/" << c.L;
}

TEST(CloudFrame, ErrorTexts) {
  EXPECT_TRUE(QsCloudErrorText(0).isEmpty());
  EXPECT_TRUE(QsCloudErrorText(1).isEmpty());
  EXPECT_EQ(QsCloudErrorText(10002), "Load SIFT dll error!");
  EXPECT_EQ(QsCloudErrorText(10005), "Run SIFT Error!");
  EXPECT_EQ(QsCloudErrorText(120002), "The photo-cloud library cannot be loaded!");
  EXPECT_EQ(QsCloudErrorText(2026), "Error: 2026!");
  EXPECT_EQ(QsCloudErrorText(2039), "The catalog is open as a scan: close the scan first, this file is not converted!");
}

TEST(ImageFrame, FolderListingTakesSubfoldersFirstAndJpgInAnyCase) {
  cvxtest::TempDir d;
  fs::create_directories(d / "b/inner");
  fs::create_directories(d / "a");
  for (const char *f : {"z.jpg", "A.JPG", "note.txt", "b/inner/x.Jpg", "b/y.jpg", "a/w.jpg", "c.jpeg"})
    std::ofstream(d / f) << "x";
  std::vector<std::string> want;
  for (const char *f : {"a/w.jpg", "b/inner/x.Jpg", "b/y.jpg", "A.JPG", "z.jpg"})
    want.push_back((d / f).string());
  EXPECT_EQ(QsFindImageFiles(d.Path().string()), want);
}

// A folder as the world leaves it: good photographs, a FIFO named like one,
// damaged files first, in the middle and last, and links back into folders
// already read. Every photograph is added once, the scan never waits on the
// FIFO, and one message names every file left out with its reason.
TEST(ImageFrame, AddingAFolderSkipsWhatCannotBeReadAndNamesIt) {
  App();
  TQsISettings settings;
  TQsIInterface facade(&settings);
  QsIInterface = &facade;
  cvxtest::TempDir d;
  const fs::path dir = d.Path() / "Photos";
  fs::create_directories(dir / "sub");
  int seed = 0;
  auto photo = [&](const fs::path &aFile, const char *aColours) {
    int st = -1;
    cvxtest::Shell("convert -seed " + std::to_string(++seed) + " -size 320x240 plasma:" + std::string(aColours) +
                       " -quality 90 " + cvxtest::Quote(aFile.string()),
                   &st);
    ASSERT_EQ(st, 0) << "ImageMagick (scripts/deps)";
  };
  photo(dir / "b.jpg", "red-blue");
  photo(dir / "c.jpg", "green-yellow");
  photo(dir / "n.jpg", "white-black");
  photo(dir / "sub/s.jpg", "orange-navy");
  photo(dir / "m_gap.jpg", "blue-pink");
  // First: text under a photograph's name; in the middle: a photograph that
  // lost a stretch of its data but still ends as a JPEG does; last: one cut short.
  std::ofstream(dir / "a_text.jpg") << "not a photograph\n";
  std::string gap = cvxtest::ReadFileBytes(dir / "m_gap.jpg");
  ASSERT_GT(gap.size(), 1000u);
  const std::string whole = gap;
  gap.erase(gap.size() / 2, gap.size() / 5);
  cvxtest::WriteFileBytes(dir / "m_gap.jpg", gap);
  cvxtest::WriteFileBytes(dir / "z_cut.jpg", whole.substr(0, whole.size() * 2 / 3));
  cvxtest::TFifoGuard fifo(dir / "m_pipe.jpg");
  ASSERT_TRUE(fifo.Made());
  fs::create_directory_symlink(dir, dir / "loop");
  fs::create_directory_symlink(dir, dir / "sub" / "up");

  TQsImageFrame frame;
  frame.InitFrame();
  SetFolderChoiceHook([&](const QString &, const QString &) { return QString::fromStdString(dir.string()); });
  QString message;
  cvxtest::WhenOpen<TCustomDlgForm>([&](TCustomDlgForm *f) {
    message = cvxtest::BoxText(f);
    cvxtest::ClickThroughWindow(f->GetButton(0));
  });
  frame.acnOpenImagesFolder();
  SetFolderChoiceHook(nullptr);
  EXPECT_FALSE(fifo.OpenedByReader());

  TQsIImageCatalog &c = *facade.ImageCatalog();
  std::vector<std::string> added;
  for (int i = 0; i < c.Count(); ++i)
    added.push_back(fs::path(c.GetImage(i)->FileName()).lexically_relative(dir).string());
  EXPECT_EQ(added, (std::vector<std::string>{"sub/s.jpg", "b.jpg", "c.jpg", "n.jpg"}));
  EXPECT_EQ(c.GetImage(1)->Width(), 320);
  EXPECT_EQ(frame.strgrdCloudImages()->rowCount(), 4);
  const QString unreadable = QStringLiteral(": cannot be read (damaged, cut short or no photograph)");
  const QString folder = QString::fromStdString(dir.string() + "/");
  EXPECT_EQ(message, QStringLiteral("4 of 8 files were not added:\n") + folder + "m_pipe.jpg: not a regular file\n" +
                         folder + "a_text.jpg" + unreadable + "\n" + folder + "m_gap.jpg" + unreadable + "\n" + folder +
                         "z_cut.jpg" + unreadable);
  QsIInterface = nullptr;
}

// A folder with links as users make them: one to a photograph beside it,
// one to a folder inside, one to "/" and one to a folder of photographs
// elsewhere. Each photograph is added once under its own name, the listing
// never leaves the chosen folder, and the message names the link left out
// and the links not followed.
TEST(ImageFrame, AddingAFolderStaysInsideItAndTakesEachPhotographOnce) {
  App();
  TQsISettings settings;
  TQsIInterface facade(&settings);
  QsIInterface = &facade;
  cvxtest::TempDir d;
  const fs::path dir = d.Path() / "Photos", elsewhere = d.Path() / "Elsewhere";
  fs::create_directories(dir / "sub");
  fs::create_directories(elsewhere);
  int seed = 0;
  for (const fs::path &f : {dir / "b.jpg", dir / "sub" / "s.jpg", elsewhere / "e.jpg"}) {
    int st = -1;
    cvxtest::Shell("convert -seed " + std::to_string(++seed) + " -size 160x120 plasma: -quality 90 " +
                       cvxtest::Quote(f.string()),
                   &st);
    ASSERT_EQ(st, 0) << "ImageMagick (scripts/deps)";
  }
  fs::create_symlink("b.jpg", dir / "a_link.jpg");
  fs::create_directory_symlink("sub", dir / "inside");
  fs::create_directory_symlink("/", dir / "root");
  fs::create_directory_symlink(elsewhere, dir / "sub" / "z_elsewhere");

  // The listing itself: no folder outside is read.
  std::vector<std::string> outside;
  const auto listed = QsFindImageFiles(dir.string(), nullptr, &outside);
  const std::string base = dir.string() + "/";
  EXPECT_EQ(listed, (std::vector<std::string>{base + "sub/s.jpg", base + "a_link.jpg", base + "b.jpg"}));
  EXPECT_EQ(outside, (std::vector<std::string>{base + "root", base + "sub/z_elsewhere"}));

  TQsImageFrame frame;
  frame.InitFrame();
  SetFolderChoiceHook([&](const QString &, const QString &) { return QString::fromStdString(dir.string()); });
  QString message;
  cvxtest::AnswerBox(&message, 0);
  frame.acnOpenImagesFolder();
  SetFolderChoiceHook(nullptr);
  TQsIImageCatalog &c = *facade.ImageCatalog();
  std::vector<std::string> added;
  for (int i = 0; i < c.Count(); ++i)
    added.push_back(fs::path(c.GetImage(i)->FileName()).lexically_relative(dir).string());
  EXPECT_EQ(added, (std::vector<std::string>{"sub/s.jpg", "b.jpg"}));
  const QString folder = QString::fromStdString(base);
  EXPECT_EQ(message, QStringLiteral("1 of 3 files were not added:\n") + folder +
                         "a_link.jpg: the same photograph as " + folder + "b.jpg\n" +
                         "Links leading out of the chosen folder were not followed:\n" + folder + "root\n" + folder +
                         "sub/z_elsewhere");

  // "Add" of the link to a photograph already listed leaves it out as well;
  // the photograph elsewhere, offered through nothing but a link, is added.
  const fs::path linkElsewhere = d.Path() / "e_link.jpg";
  fs::create_symlink(elsewhere / "e.jpg", linkElsewhere);
  const QStringList picked = {QString::fromStdString((dir / "a_link.jpg").string()),
                              QString::fromStdString(linkElsewhere.string())};
  SetFileDialogHook([&](const RFileDialogRequest &) { return picked; });
  cvxtest::AnswerBox(&message, 0);
  frame.acnOpenImages();
  SetFileDialogHook(nullptr);
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(message, QStringLiteral("1 of 2 files were not added:\n") + picked[0] + ": the same photograph as " +
                         folder + "b.jpg");
  QsIInterface = nullptr;
}

TEST(ImageFrame, DeletingAllAsksAboutImages) {
  App();
  TQsISettings settings;
  TQsIInterface facade(&settings);
  QsIInterface = &facade;
  cvxtest::TempDir d;
  facade.ImageCatalog()->AddImage((d / "p.jpg").string());
  TQsImageFrame frame;
  frame.InitFrame();
  QString question;
  cvxtest::WhenOpen<TCustomDlgForm>([&](TCustomDlgForm *f) {
    question = cvxtest::BoxText(f);
    cvxtest::ClickThroughWindow(f->GetButton(1)); // No
  });
  frame.acnDeleteAllImages();
  EXPECT_EQ(question, "Delete all images?");
  EXPECT_EQ(facade.ImageCatalog()->Count(), 1);
  QsIInterface = nullptr;
}

TEST(ImageFrame, RemovalAsksWithAtMostElevenNames) {
  App();
  TQsISettings settings;
  TQsIInterface facade(&settings);
  QsIInterface = &facade;
  cvxtest::TempDir d;
  for (int i = 0; i < 12; ++i)
    facade.ImageCatalog()->AddImage((d / ("p" + std::to_string(i) + ".jpg")).string());
  TQsImageFrame frame;
  frame.InitFrame();
  frame.strgrdCloudImages()->selectAll();
  for (int i = 0; i < 12; ++i)
    EXPECT_TRUE(facade.ImageCatalog()->GetImage(i)->Selected());
  // "No" keeps every photo.
  QString question;
  cvxtest::AnswerBox(&question, 1);
  frame.acnDeleteImage();
  EXPECT_EQ(facade.ImageCatalog()->Count(), 12);
  // The question is about the photographs, not about a scan.
  EXPECT_TRUE(question.startsWith("Delete selected images?\n")) << question.toStdString();
  EXPECT_FALSE(question.contains("scan"));
  EXPECT_TRUE(question.contains("p10.jpg"));
  EXPECT_FALSE(question.contains("p11.jpg"));
  EXPECT_TRUE(question.contains("... "));
  // Yes removes the selected ones: ShowImages selected photo 0 only.
  cvxtest::AnswerBox(&question, 0);
  frame.acnDeleteImage();
  EXPECT_TRUE(question.startsWith("Delete selected image?\n")) << question.toStdString();
  EXPECT_TRUE(question.contains("p0.jpg"));
  EXPECT_FALSE(question.contains("p1.jpg"));
  EXPECT_EQ(facade.ImageCatalog()->Count(), 11);
  EXPECT_EQ(frame.strgrdCloudImages()->rowCount(), 11);
  QsIInterface = nullptr;
}

TEST(CloudTexturesGL, TexturesAre512By384OnTheSharedContextAndRefusalsAreShown) {
  App();
  cvxtest::TempDir d;
  // A 3 x 2 TGA of run-length packets and a BMP whose rows run past its end.
  std::vector<uint8_t> tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0, 0x85, 10, 20, 30};
  std::ofstream(d / "ok.tga", std::ios::binary).write(reinterpret_cast<const char *>(tga.data()), std::streamsize(tga.size()));
  std::vector<uint8_t> bmp(54, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[18] = 100, bmp[22] = 100, bmp[26] = 1, bmp[28] = 24;
  std::ofstream(d / "bad.BMP", std::ios::binary).write(reinterpret_cast<const char *>(bmp.data()), std::streamsize(bmp.size()));
  std::vector<std::pair<std::string, std::string>> messages;
  SetTextureMessageHook([&](const std::string &t, const std::string &title) { messages.emplace_back(t, title); });
  TTextureLoader load = SharedTextureLoader();
  uint32_t texture = 0;
  load((d / "bad.BMP").string(), texture);
  EXPECT_EQ(texture, 0u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], std::make_pair(std::string("Error reading bitmap data"), std::string("BMP Unit")));
  load((d / "ok.tga").string(), texture);
  ASSERT_NE(texture, 0u);
  load((d / "photo.jpeg").string(), texture); // not a loader's ending: nothing changes
  EXPECT_EQ(messages.size(), 1u);
  SetTextureMessageHook(nullptr);

  // The texture is seen from another context of the group, at its fixed size.
  QOpenGLContext context;
  context.setShareContext(QOpenGLContext::globalShareContext());
  ASSERT_TRUE(context.create());
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  ASSERT_TRUE(context.makeCurrent(&surface));
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 384);
  std::vector<uint8_t> pixels(512 * 384 * 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  EXPECT_EQ(pixels[0], 30); // red of the run's pixel (stored blue, green, red)
  EXPECT_EQ(pixels[2], 10);
  context.doneCurrent();
  SharedTextureRelease()(texture);
}
