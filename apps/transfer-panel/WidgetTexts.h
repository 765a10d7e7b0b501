/*
 * Gathers the constants, style sheets and small inline helpers the window code builds on; nothing
 * here keeps state. Int32 and Int64 read a member by handing ReadNumber the range they accept,
 * while Text takes strings alone. These readers report no error: a bad or absent member comes back
 * as 0 or an empty text, so a caller cannot tell it from a real 0 or empty value. ClampToInt,
 * LabelFont and SetLabelColour prepare numbers, fonts and colours for widgets.
 */
#pragma once
// The window's texts, sizes and member readers, shared by its source files.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMap>
#include <QPalette>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace widgetdetail {

constexpr int kWidth = 362;
constexpr int kHeight = 268;
constexpr int kTitleIconSize = 16;
// Both units are 64-bit, so a product with a byte count is not computed in int and can pass 2 GiB.
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1048576;

// These texts are plain pointers: comparing two of them with == compares addresses, so one side
// has to be a QString for the characters to be compared.
const char* const kConnectorMode = "1";
const char* const kBothMode = "SDK_and_WebSocket";
const char* const kSceneScreencast = "screencast";
const char* const kSceneSuite = "olmarSuite";
const char* const kNotEnoughSpace = "notEnoughSpace";
const char* const kPathDownload = "/pc_file_manager/download_progress";
const char* const kPathConnectDownload = "/pc_file_manager/connect_download_progress";
// LabelFont uses this name, but the style sheets below spell the family out themselves, so a
// change of font has to be made in both places.
const char* const kFontFamily = "Microsoft Yahei";
// The client application whose windows close instead of showing the loading animation.
const char* const kPartnerClientApp = "partnerDesktop";
const char* const kDragMarker = "DRAG_COMMON_LOGIC:";
const char* const kPasteMarker = "SUPER_SHEAR_BOARD:";
const char* const kKindDrag = "drag";
const char* const kKindSuper = "super";
const char* const kStart = "startTransmission";
const char* const kRunning = "inTransmission";
const char* const kEnd = "endTransmission";
const char* const kPopupKnew = "knew";
const char* const kPopupNotice = "notice";
const char* const kPopupRetry = "retry";
const char* const kForwardSourcePrefix = "progressBar3-";
const char* const kFileManager = "file-manager";
const char* const kReplyCancel = "CANCEL_DOWNLOAD";
const char* const kReplyRetry = "FM_RETRY";
const char* const kReplyUnderstood = "UNDERSTOOD";
// Files of at least this size get the loading animation while they are saved.
constexpr qint64 kAnimationThreshold = 104857600;
constexpr short kAnimationFrames = 60;
constexpr int kAnimationIntervalMs = 31;
constexpr int kAnimationSide = 48;
// A finished transfer short of fewer bytes than this keeps its progress form.
constexpr qint64 kShortfallLimit = 11;

const char* const kGreyStyle =
    "QPushButton{background:#F2F2F2;color:#626262;font-family:'Microsoft Yahei';font-size:15px;font-weight:500;"
    "border-radius:6px;border:none;}"
    "QPushButton:hover{background:#E5E5E5;}"
    "QPushButton:pressed{background:#D9D9D9;}";
// There is no pressed rule, so the hover colour stays while the button is held down under the
// mouse.
const char* const kBlueStyle =
    "QPushButton{background:#579CF8;color:#FFFFFF;font-family:'Microsoft Yahei';font-size:15px;font-weight:500;"
    "border-radius:6px;border:none;}"
    "QPushButton:hover{background:rgba(87,156,248,0.9);}";
// The states are thin layers of black, 4% and then 8%, so they darken whatever background lies
// under the button.
const char* const kTitleStyle =
    "QPushButton{background:transparent;border:none;}"
    "QPushButton:hover{background:rgba(0,0,0,0.04);}"
    "QPushButton:pressed{background:rgba(0,0,0,0.08);}";
// The resting colour is the blue of kBlueStyle at 30% opacity: #579CF8 is 87,156,248.
const char* const kFadedStyle =
    "QPushButton{background:rgba(87,156,248,0.3);color:#FFFFFF;font-family:'Microsoft Yahei';font-size:15px;"
    "font-weight:500;border-radius:6px;border:none;border-style:outset;}"
    "QPushButton:hover{background:#4169E1;}"
    "QPushButton:pressed{background:#4169E1;}";
const char* const kBarStyle =
    "QProgressBar{background:#E5E5E5;border:none;}"
    "QProgressBar::chunk{background:#007aff;}";

// argv[i] as UTF-8, empty past the end.
inline QString Arg(int argc, char** argv, int i) { return i < argc && argv[i] ? QString::fromUtf8(argv[i]) : QString(); }

inline void SetLabelColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  // All three colour groups are set, otherwise the text would change colour when the window loses
  // focus or the label is disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::WindowText, colour);
  // label->palette() was copied above, so the edits reach the label only through this call.
  label->setPalette(palette);
}

inline QFont LabelFont(float pixels, float zoom) {
  QFont font(kFontFamily);
  // The product is cut, not rounded: 15 pixels at zoom 1.25 give 18.75 and so 18. A product below
  // 1 becomes 0, which Qt refuses as a pixel size.
  font.setPixelSize(static_cast<int>(pixels * zoom));
  font.setBold(true);
  return font;
}

// A member as a 32-bit or 64-bit number: texts holding numbers are read, numbers out of range,
// other types and missing members read as 0.
inline qint64 ReadNumber(const QMap<QString, QVariant>& data, const char* key, qint64 low, qint64 high) {
  // A missing key gives an invalid QVariant, which ends in the default branch.
  const QVariant value = data.value(key);
  switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Double: {
      const double d = value.toDouble();
      // The finite test comes first because NaN passes both comparisons, and casting it to an
      // integer is undefined. The upper bound is exclusive to leave room for a fraction: for
      // Int32, 2147483647.5 is accepted and cut to 2147483647, while 2147483648.0 reads as 0.
      if (!std::isfinite(d) || d < static_cast<double>(low) || d >= static_cast<double>(high) + 1.0) return 0;
      return static_cast<qint64>(d);
    }
    case QMetaType::Int:
    case QMetaType::LongLong: {
      const qint64 n = value.toLongLong();
      return n >= low && n <= high ? n : 0;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
      const quint64 n = value.toULongLong();
      // The comparison is unsigned, so 3000000000 read through Int32 gives 0 and does not wrap to
      // a negative number. It needs high to be non-negative, and low goes unchecked because both
      // callers pass a negative one.
      return n <= static_cast<quint64>(high) ? static_cast<qint64>(n) : 0;
    }
    case QMetaType::QString: {
      bool ok = false;
      const qint64 n = value.toString().toLongLong(&ok);
      // The whole text has to be an integer: "12" reads as 12, "12.5" and "" as 0.
      return ok && n >= low && n <= high ? n : 0;
    }
    default:
      return 0;
  }
}

inline qint32 Int32(const QMap<QString, QVariant>& data, const char* key) {
  return static_cast<qint32>(ReadNumber(data, key, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

inline qint64 Int64(const QMap<QString, QVariant>& data, const char* key) {
  // 2^63 is not a double below the top, so the range stops one power of two short.
  return ReadNumber(data, key, -(qint64(1) << 62), qint64(1) << 62);
}

inline QString Text(const QMap<QString, QVariant>& data, const char* key) {
  const QVariant value = data.value(key);
  // Numbers are not turned into text: a member holding 5 gives an empty string here, although
  // ReadNumber does read "5" as a number.
  return value.type() == QVariant::String ? value.toString() : QString();
}

inline int ClampToInt(qint64 n) {
  // Values out of range stop at the nearest limit, where Int32 would give 0: 3000000000 becomes
  // 2147483647. The explicit qint64 is needed because the limits are int and std::min and std::max
  // want one type.
  return static_cast<int>(std::max<qint64>(std::min<qint64>(n, std::numeric_limits<int>::max()),
                                           std::numeric_limits<int>::min()));
}

}  // namespace widgetdetail
