// What every run sets up before its first window.
#include "test_windows_env.h"

#include "ui/Startup.h"

TEST(AppIcon, IsDrawnAtTheSizesWindowManagersAskFor) {
    TestApp();
    const QIcon icon = AppIcon();
    ASSERT_FALSE(icon.isNull()) << "the icon's SVG is not in the program";
    for (const int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(size, size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        // Drawn, not blank: the corner is transparent, the middle is not.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_GT(qAlpha(image.pixel(size / 2, size / 2)), 200);
    }
}
