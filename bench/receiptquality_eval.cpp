// The receipt finder over a list of photographs for scripts/receipt-quality.py, which CI never
// runs: every line of standard input names a photo and a text file of its text rectangles
// ("left top right bottom kind" a line, photo pixels), separated by a tab; every line of standard
// output gives the photo, the milliseconds of Find and GetPolygon, and the polygon's points as
// "x y x y ...", tab-separated. A photo the library cannot read gets the error's name instead of
// the time.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "Image/imagefile.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "passports/receiptfinder.h"
#include "services.h"

namespace {

Vtrl::CArray<Image::CReceiptTextRect> ReadTextRects(const std::string& path)
{
    Vtrl::CArray<Image::CReceiptTextRect> text;
    std::ifstream in(path);
    Image::CReceiptTextRect rect;
    while (in >> rect.Left >> rect.Top >> rect.Right >> rect.Bottom >> rect.Kind) {
        text.Add(rect);
    }
    return text;
}

} // namespace

int main()
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    TestSupport::LoadExtensions();
    const Vtrl::CPtr<Image::IImageServices> services = TestSupport::Services();
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        const std::string photo = line.substr(0, tab);
        const std::string textPath = line.substr(tab + 1);
        try {
            const Vtrl::CPtr<Image::IImageFile> file =
                services->OpenImageFile(Vtrl::CUnicodeString::FromUtf8(photo.c_str()), 0);
            const Vtrl::CPtr<Image::IImage> page = services->CopyImageToMemory(file->GetPage(0), 4);
            const Vtrl::CArray<Image::CReceiptTextRect> text = ReadTextRects(textPath);
            const auto start = std::chrono::steady_clock::now();
            Image::CReceiptFinder finder;
            finder.Find(page, text, nullptr);
            Vtrl::CArray<Vtrl::CPoint> polygon;
            finder.GetPolygon(polygon);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::ostringstream out;
            out << photo << '\t' << ms << '\t';
            for (int32_t i = 0; i < polygon.GetSize(); ++i) {
                out << (i == 0 ? "" : " ") << polygon[i].x << ' ' << polygon[i].y;
            }
            std::cout << out.str() << std::endl;
        } catch (const Vtrl::CCheckException& error) {
            std::cout << photo << '\t' << error.GetErrorName().ToUtf8() << '\t' << std::endl;
        }
    }
    return 0;
}
