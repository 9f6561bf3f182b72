/*
 * Holds the app's fixed light and dark palettes, the desktop dark-mode query over D-Bus, the
 * text-style fonts and label helpers, and small colour lookups. Most colour functions read a
 * palette role or choose between two fixed colours by isDark. They therefore follow whichever
 * palette apply installed for the whole application.
 */
#include "look/Look.h"

#include "look/AppStyle.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLabel>
#include <QPushButton>

namespace quillbrook::app::Look {

namespace {

// Puts the same colours into the active, inactive and disabled groups, so a window losing
// activation keeps its look; only the disabled text roles and the disabled highlight are
// overridden afterwards.
QPalette makePalette(QColor window, QColor base, QColor alternate, QColor text, QColor button, QColor light,
                     QColor mid, QColor dark, QColor placeholder, QColor highlight, QColor disabledText)
{
    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, alternate);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::Light, light);
        palette.setColor(group, QPalette::Midlight, light);
        palette.setColor(group, QPalette::Mid, mid);
        palette.setColor(group, QPalette::Dark, dark);
        palette.setColor(group, QPalette::Shadow, Qt::black);
        palette.setColor(group, QPalette::PlaceholderText, placeholder);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, highlight);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
    }
    // Runs after the loop, so these disabled colours replace the text colour the loop set.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, mid);
    return palette;
}

} // namespace

QPalette lightPalette()
{
    return makePalette(QColor(0xec, 0xec, 0xec), Qt::white, QColor(0xf5, 0xf5, 0xf5), QColor(0x1d, 0x1d, 0x1f),
                       QColor(0xfa, 0xfa, 0xfa), Qt::white, QColor(0xc6, 0xc6, 0xc8), QColor(0x9e, 0x9e, 0xa2),
                       QColor(0x7a, 0x7a, 0x80), QColor(0x1f, 0x6f, 0xeb), QColor(0xa8, 0xa8, 0xad));
}

QPalette darkPalette()
{
    return makePalette(QColor(0x26, 0x26, 0x28), QColor(0x1c, 0x1c, 0x1e), QColor(0x2c, 0x2c, 0x2e),
                       QColor(0xe8, 0xe8, 0xea), QColor(0x3a, 0x3a, 0x3c), QColor(0x4a, 0x4a, 0x4c),
                       QColor(0x48, 0x48, 0x4a), QColor(0x16, 0x16, 0x18), QColor(0x98, 0x98, 0x9f),
                       QColor(0x2f, 0x7c, 0xf6), QColor(0x6a, 0x6a, 0x6f));
}

bool systemPrefersDark()
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                       "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Settings", "Read");
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Blocks for at most 1000 ms; a timeout or an error reply returns false, so without a portal
    // the app starts light.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The value comes wrapped in one or two variants, depending on the portal's version.
    QVariant value = reply.arguments().front();
    // Unwraps QDBusVariant nesting of any depth until a plain value remains.
    while (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // Only 1 counts as dark; any other value, or one that does not convert, gives false.
    return value.toUInt() == 1;
}

void apply(QApplication &application, bool dark)
{
    application.setStyle(new AppStyle);
    application.setPalette(dark ? darkPalette() : lightPalette());
}

bool isDark(const QPalette &palette)
{
    // Lightness below 128 (out of 255) counts as dark, so callers follow the palette actually in
    // use rather than the setting that chose it.
    return palette.color(QPalette::Window).lightness() < 128;
}

QFont font(TextStyle style)
{
    QFont font = QApplication::font();
    // A font set in pixels reports a point size of -1, so 10 points is used as the body size in
    // that case.
    const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    // Sizes are written as if the body were 13 points: with a 10-point app font, title's 22
    // becomes 10 × 22 / 13 ≈ 16.9 points.
    const auto scaled = [&](qreal points) { return body * points / 13; };
    switch (style) {
    case TextStyle::body:
        break;
    case TextStyle::title:
        font.setPointSizeF(scaled(22));
        break;
    case TextStyle::title3:
        font.setPointSizeF(scaled(15));
        break;
    // Headline keeps the body size and only turns demi-bold; body returns the app font unchanged.
    case TextStyle::headline:
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::callout:
        font.setPointSizeF(scaled(12));
        break;
    case TextStyle::footnote:
    case TextStyle::caption:
        font.setPointSizeF(scaled(10.5));
        break;
    }
    return font;
}

void style(QLabel *label, TextStyle textStyle, bool isSecondary, bool wraps)
{
    label->setFont(font(textStyle));
    label->setWordWrap(wraps);
    // Plain text format, so data shown in a label is never read as rich text.
    label->setTextFormat(Qt::PlainText);
    if (isSecondary)
        label->setForegroundRole(QPalette::PlaceholderText);
}

void markAsError(QLabel *label)
{
    // Works on a copy of the label's own palette, so only this label turns red. Both WindowText
    // and PlaceholderText are set, which covers primary and secondary labels alike.
    QPalette palette = label->palette();
    const QColor color = red(palette);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::PlaceholderText, color);
    label->setPalette(palette);
}

QString asButtonText(const QString &text)
{
    // Every "&" is doubled: "Tom & Jerry" becomes "Tom && Jerry", which Qt shows as one ampersand
    // with no shortcut.
    QString escaped = text;
    return escaped.replace(u'&', QStringLiteral("&&"));
}

QString asToolTip(const QString &text)
{
    // Escaping turns any markup into literal text. The paragraph wrapper makes Qt treat the
    // tooltip as rich text, where pre-wrap keeps its spaces and line breaks.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void padSides(QPushButton *button)
{
    // Fusion pads short texts up to its minimum width but long ones hardly at all.
    constexpr int sidePadding = 14;
    // The '&' markers are removed from a copy of the text before measuring, since they are not
    // drawn; a 100-pixel text gets a minimum width of 128.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text().remove(u'&')) + 2 * sidePadding);
}

QColor secondary(const QPalette &palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QColor separator(const QPalette &palette)
{
    return palette.color(QPalette::Mid);
}

QColor textBackground(const QPalette &palette)
{
    return palette.color(QPalette::Base);
}

QColor boxFill(const QPalette &palette)
{
    // Translucent white on a dark window and translucent black on a light one, so the fill
    // lightens or darkens whatever lies behind it.
    return isDark(palette) ? QColor(255, 255, 255, 16) : QColor(0, 0, 0, 12);
}

QColor focusRing(const QPalette &palette)
{
    // Always reads the active highlight, so the ring keeps its colour in an inactive window.
    const QColor accent = palette.color(QPalette::Active, QPalette::Highlight);
    return isDark(palette) ? accent.lighter(130) : accent.darker(115);
}

QColor green(const QPalette &palette)
{
    return isDark(palette) ? QColor(0x32, 0xd7, 0x4b) : QColor(0x28, 0xa7, 0x45);
}

QColor orange(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xff, 0x9f, 0x0a) : QColor(0xf0, 0x8c, 0x00);
}

QColor red(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xff, 0x45, 0x3a) : QColor(0xe0, 0x2f, 0x2f);
}

} // namespace quillbrook::app::Look
