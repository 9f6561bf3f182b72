#include "Contrast.h"

#include "look/AppStyle.h"
#include "look/Look.h"
#include "look/ToggleSwitch.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QRadioButton>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quillbrook::app {
namespace {

using testing::contrast;

// The weakest side of the control's edge: for each side of `area` (the outer two pixels, middle
// third), the strongest contrast against `background`; the least of the four.
double weakestEdge(const QImage &image, const QRect &area, const QColor &background)
{
    const auto strongest = [&](const std::function<QPoint(int along, int depth)> &at, int length) {
        double best = 1;
        for (int along = length / 3; along < 2 * length / 3 + 1; ++along)
            for (int depth = 0; depth < 2; ++depth)
                best = std::max(best, contrast(image.pixelColor(at(along, depth)), background));
        return best;
    };
    const int w = area.width(), h = area.height();
    const QPoint o = area.topLeft();
    return std::min({strongest([&](int a, int d) { return o + QPoint(a, d); }, w),
                     strongest([&](int a, int d) { return o + QPoint(a, h - 1 - d); }, w),
                     strongest([&](int a, int d) { return o + QPoint(d, a); }, h),
                     strongest([&](int a, int d) { return o + QPoint(w - 1 - d, a); }, h)});
}

struct Rendered {
    QImage image;
    QRect indicator;
    QColor background;
};

// `control` alone on a background of `role` in the palette, drawn by the app's style.
Rendered render(QWidget *control, bool dark, QPalette::ColorRole role, QStyle &style,
                const std::function<QRect(QWidget *)> &indicatorOf)
{
    QWidget container;
    const QPalette palette = dark ? Look::darkPalette() : Look::lightPalette();
    container.setPalette(palette);
    container.setBackgroundRole(role);
    container.setAutoFillBackground(true);
    container.setStyle(&style);
    control->setStyle(&style);
    control->setParent(&container);
    auto *layout = new QHBoxLayout(&container);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(control);
    container.resize(container.sizeHint());
    container.show();
    const QImage image = container.grab().toImage();
    const QRect indicator = indicatorOf(control).translated(control->mapTo(&container, QPoint(0, 0)));
    return {image, indicator, palette.color(role)};
}

QRect buttonIndicator(QWidget *widget, QStyle::SubElement element)
{
    QStyleOptionButton option;
    option.initFrom(widget);
    return widget->style()->subElementRect(element, &option, widget);
}

// Every check box, radio button and switch shows its edge at 3:1 or more against the window and
// the text background, in both palettes, on or off (WCAG's rule for the parts of a control).
TEST(IndicatorContrast, EveryIndicatorHasAVisibleEdgeInBothPalettes)
{
    struct Control {
        const char *name;
        std::function<QAbstractButton *()> make;
        std::function<QRect(QWidget *)> indicator;
    };
    const std::vector<Control> controls = {
        {"check box", [] { return new QCheckBox("Girokonto"); },
         [](QWidget *w) { return buttonIndicator(w, QStyle::SE_CheckBoxIndicator); }},
        {"radio button", [] { return new QRadioButton("Terminal"); },
         [](QWidget *w) { return buttonIndicator(w, QStyle::SE_RadioButtonIndicator); }},
        {"switch", [] { return new ToggleSwitch; }, [](QWidget *w) { return w->rect(); }},
    };
    AppStyle style;
    for (const bool dark : {false, true})
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
            for (const bool on : {false, true})
                for (const Control &control : controls) {
                    QAbstractButton *button = control.make();
                    button->setChecked(on);
                    const Rendered shown = render(button, dark, role, style, control.indicator);
                    EXPECT_GE(weakestEdge(shown.image, shown.indicator, shown.background), 3.0)
                        << control.name << ", " << (dark ? "dark" : "light")
                        << (role == QPalette::Base ? " base" : " window") << (on ? " on" : " off");
                }
}

// A disabled switch must not pass for an enabled one that is off.
TEST(IndicatorContrast, ADisabledSwitchLooksDisabled)
{
    AppStyle style;
    const auto switchOff = [&style](bool dark, bool enabled) {
        auto *toggle = new ToggleSwitch;
        toggle->setEnabled(enabled);
        return render(toggle, dark, QPalette::Window, style, [](QWidget *w) { return w->rect(); });
    };
    for (const bool dark : {false, true}) {
        const Rendered off = switchOff(dark, true);
        const Rendered faded = switchOff(dark, false);
        EXPECT_NE(off.image, faded.image) << (dark ? "dark" : "light");
        EXPECT_LT(weakestEdge(faded.image, faded.indicator, faded.background), 2.0) << (dark ? "dark" : "light");
    }
}

} // namespace
} // namespace quillbrook::app
