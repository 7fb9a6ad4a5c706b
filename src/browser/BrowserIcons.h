// The icon collection of the file browser: eleven 128 x 128 pictures painted
// at start, looked up by object name. The collection owns them; the window
// and the row painting keep pointers only.
#pragma once

#include <QImage>

#include <map>
#include <string>
#include <string_view>

class ImageBook {
public:
    static constexpr int IconSize = 128;

    ImageBook(); // needs a QGuiApplication (the labels are drawn text)

    // The picture of that name; nullptr when the collection has none.
    const QImage* image(std::u16string_view name) const;
    std::size_t size() const { return images_.size(); }

private:
    std::map<std::u16string, QImage, std::less<>> images_;
};
