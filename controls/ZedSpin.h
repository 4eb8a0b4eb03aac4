/*
 * Declares a line-edit spin control that steps integer, floating-point, date, time or hexadecimal
 * values, plus the arrow-button widget it uses. TZedSpinButton holds an up and a down
 * DAvoRorurAroruDadaze and reports presses through its OnUpClick and OnDownClick callbacks.
 * TZedSpinEdit keeps one of these in FButton and keeps separate value, limit and increment fields
 * for each kind. Its SpinType picks which fields apply. The edit can also carry a QLabel that is
 * placed by LabelPosition and LabelMargin. Both classes derive from platform::TGuardedEvents over
 * their Qt base, and the button overrides its guarded event-filter hook.
 */
#pragma once
// TZedSpinEdit: a single-line edit with a pair of arrow buttons that steps an integer,
// floating-point, date, time or hexadecimal value. Numbers follow the locale's decimal
// separator; group separators are never accepted in the text.
#include "platform/app/EventGuard.h"
#include "platform/graphics/SpinRepeatButton.h"

#include <QColor>
#include <QDateTime>
#include <QLineEdit>
#include <QPointer>
#include <functional>

// Only a pointer to the label is stored, so a forward declaration is enough here.
class QLabel;

// Selects which value accessors, limits and increments apply; a new edit starts as sptNormal (see
// FSpinType).
enum TZedSpinType { sptNormal, sptFloat, sptDate, sptTime, sptHex };
// Shared by the button and the edit; the button starts vertical.
enum TSpinDirection { spVertical, spHorizontal };
// Placement choices for the attached label; the edit starts at lpLeftTop with a margin of 4.
enum TLabelPosition {
    lpLeftTop, lpLeftCenter, lpLeftBottom, lpTopLeft, lpBottomLeft,
    lpLeftTopLeft, lpLeftCenterLeft, lpLeftBottomLeft, lpTopCenter, lpBottomCenter
};
// Alignment of the text inside the edit; the edit starts at eaLeft.
enum TEditAlign { eaLeft, eaRight, eaCenter };

// The pair of arrow buttons.
class TZedSpinButton : public platform::TGuardedEvents<QWidget> {
    Q_OBJECT
public:
    explicit TZedSpinButton(QWidget* parent = nullptr);

    // These return the stored pointers; the class keeps no other reference to the buttons.
    DAvoRorurAroruDadaze* UpButton() const { return FUpButton; }
    DAvoRorurAroruDadaze* DownButton() const { return FDownButton; }
    DAvoRorurAroruDadaze* FocusedButton() const { return FFocusedButton; }
    QWidget* FocusControl() const { return FFocusControl; }
    // FFocusControl is a QPointer, so it reads as null once the widget it points to is destroyed;
    // no ownership is taken.
    void SetFocusControl(QWidget* w) { FFocusControl = w; }
    TSpinDirection Direction() const { return FDirection; }
    void SetDirection(TSpinDirection d);
    // A null pixmap loads the built-in arrow glyph.
    void SetUpGlyph(const QPixmap& glyph);
    void SetDownGlyph(const QPixmap& glyph);

    // A default-constructed std::function is empty, and calling it then throws
    // std::bad_function_call, so whoever raises these must test them first.
    std::function<void()> OnUpClick;
    std::function<void()> OnDownClick;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    // Event-filter hook supplied through the TGuardedEvents base in place of a plain eventFilter
    // override.
    bool GuardedEventFilter(QObject* watched, QEvent* e) override;

private:
    void AdjustSize();
    // Receives the button that was pressed.
    void FocusStep(DAvoRorurAroruDadaze* pressed);

    DAvoRorurAroruDadaze* FUpButton;
    DAvoRorurAroruDadaze* FDownButton;
    DAvoRorurAroruDadaze* FFocusedButton;
    QPointer<QWidget> FFocusControl;
    TSpinDirection FDirection = spVertical;
};

// Spin edit built directly on QLineEdit; the arrow pair is a separate TZedSpinButton reached
// through SpinButton().
class TZedSpinEdit : public platform::TGuardedEvents<QLineEdit> {
    Q_OBJECT
public:
    explicit TZedSpinEdit(QWidget* parent = nullptr);
    ~TZedSpinEdit() override;

    static QString Version() { return QStringLiteral("1.4.0.0"); }

    // Values. Every read is clamped to the limits of its kind (see the setters of the limits).
    int Value() const;
    // Each kind has its own setter; writing one kind does not change the stored fields of the
    // others.
    void SetValue(int v);
    double FloatValue() const;
    void SetFloatValue(double v);
    QDateTime DateValue() const;
    void SetDateValue(const QDateTime& v);
    // Time as days (whole days plus the fraction of a day).
    double TimeValue() const;
    // A value of 1.5 means one day and twelve hours, and 0.25 means six hours.
    void SetTimeValue(double v);
    int HexValue() const;
    void SetHexValue(int v);

    // Limits. Integers are clamped when MinValue or MaxValue is not 0, floats and dates when
    // their two limits differ.
    int MinValue() const { return FMinValue; }
    // These limit setters only store the value: the text is not re-read or redrawn, and the new
    // limits apply from the next value read.
    void SetMinValue(int v) { FMinValue = v; }
    int MaxValue() const { return FMaxValue; }
    void SetMaxValue(int v) { FMaxValue = v; }
    double MinFloatValue() const { return FMinFloatValue; }
    void SetMinFloatValue(double v) { FMinFloatValue = v; }
    double MaxFloatValue() const { return FMaxFloatValue; }
    void SetMaxFloatValue(double v) { FMaxFloatValue = v; }
    QDateTime MinDateValue() const { return FMinDateValue; }
    void SetMinDateValue(const QDateTime& v) { FMinDateValue = v; }
    QDateTime MaxDateValue() const { return FMaxDateValue; }
    void SetMaxDateValue(const QDateTime& v) { FMaxDateValue = v; }

    // Defaults are a step of 1 for integers, 0.1 for floats, and page steps of 10 and 1.0.
    int Increment() const { return FIncrement; }
    void SetIncrement(int v) { FIncrement = v; }
    double IncrementFloat() const { return FIncrementFloat; }
    void SetIncrementFloat(double v) { FIncrementFloat = v; }
    int IncrementPage() const { return FIncrementPage; }
    void SetIncrementPage(int v) { FIncrementPage = v; }
    double IncrementFloatPage() const { return FIncrementFloatPage; }
    void SetIncrementFloatPage(double v) { FIncrementFloatPage = v; }
    bool IncrementSmart() const { return FIncrementSmart; }
    void SetIncrementSmart(bool on) { FIncrementSmart = on; }
    // Steps used by the time kind; both start at 1.
    int IncrementHours() const { return FIncrementHours; }
    void SetIncrementHours(int v) { FIncrementHours = v; }
    int IncrementMinutes() const { return FIncrementMinutes; }
    void SetIncrementMinutes(int v) { FIncrementMinutes = v; }

    TZedSpinType SpinType() const { return FSpinType; }
    // Unlike the plain setters around it, these are defined out of line rather than just storing a
    // field.
    void SetSpinType(TZedSpinType t);
    int Precision() const { return FPrecision; }
    void SetPrecision(int p);
    bool ShowSeconds() const { return FShowSeconds; }
    void SetShowSeconds(bool on);
    bool EditorEnabled() const { return FEditorEnabled; }
    // Stores only; the flag starts on.
    void SetEditorEnabled(bool on) { FEditorEnabled = on; }
    bool ReturnIsTab() const { return FReturnIsTab; }
    void SetReturnIsTab(bool on) { FReturnIsTab = on; }
    bool Signed() const { return FSigned; }
    void SetSigned(bool on) { FSigned = on; }
    bool AutoSelect() const { return FAutoSelect; }
    void SetAutoSelect(bool on) { FAutoSelect = on; }
    // Limits what the user can type or paste; texts set by the program are not cut.
    int MaxLength() const { return FMaxLength; }
    // FMaxLength starts at 0.
    void SetMaxLength(int n) { FMaxLength = n; }
    TEditAlign EditAlign() const { return FEditAlign; }
    void SetEditAlign(TEditAlign a);
    // The edit stores no direction field of its own, unlike TZedSpinButton.
    TSpinDirection Direction() const;
    void SetDirection(TSpinDirection d);

    bool Flat() const { return FFlat; }
    void SetFlat(bool on);
    QColor FlatLineColor() const { return FFlatLineColor; }
    // Calls update() so the line is repainted at once, whereas the focus colour setters below only
    // store.
    void SetFlatLineColor(const QColor& c) { FFlatLineColor = c; update(); }
    // Invalid colours stand for "none".
    QColor FocusColor() const { return FFocusColor; }
    // FFocusColor and FFocusBorderColor are default-constructed QColor, which is invalid, so both
    // start as "none".
    void SetFocusColor(const QColor& c) { FFocusColor = c; }
    QColor FocusBorderColor() const { return FFocusBorderColor; }
    void SetFocusBorderColor(const QColor& c) { FFocusBorderColor = c; }
    bool SpinFlat() const { return FSpinFlat; }
    void SetSpinFlat(bool on);
    bool SpinTransparent() const { return FSpinTransparent; }
    void SetSpinTransparent(bool on);
    bool AutoFocus() const { return FAutoFocus; }
    void SetAutoFocus(bool on) { FAutoFocus = on; }

    // Attached label (created on the first caption write, in the edit's parent).
    QString LabelCaption() const;
    void SetLabelCaption(const QString& caption);
    QLabel* Label() const { return FLabel; }
    TLabelPosition LabelPosition() const { return FLabelPosition; }
    void SetLabelPosition(TLabelPosition p);
    int LabelMargin() const { return FLabelMargin; }
    void SetLabelMargin(int m);
    bool LabelTransparent() const { return FLabelTransparent; }
    void SetLabelTransparent(bool on);
    QFont LabelFont() const { return FLabelFont; }
    void SetLabelFont(const QFont& f);
    bool LabelAlwaysEnabled() const { return FLabelAlwaysEnabled; }
    // Stores only; the flag starts off.
    void SetLabelAlwaysEnabled(bool on) { FLabelAlwaysEnabled = on; }

    // Returns the stored pointer to the arrow pair.
    TZedSpinButton* SpinButton() const { return FButton; }

    // The up and down steps (arrow buttons, Up/Down keys, Ctrl+Enter).
    virtual void UpClick();
    virtual void DownClick();
    // Whether a typed character is accepted; may turn it into another one (separators).
    virtual bool IsValidChar(QChar& key) const;

    // Locale pieces the edit works with.
    static QChar DecimalSeparator();
    static QChar ThousandSeparator();
    static QChar TimeSeparator();
    static QChar DateSeparator();
    static QString ShortDateFormat();

    // Empty std::function callbacks; they must be tested before they are called.
    std::function<void()> OnChange;
    std::function<void()> OnEnter;
    std::function<void()> OnExit;
    // Gets Enter (character 13) before the edit swallows it.
    std::function<void(QChar&)> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;

private:
    // Direction passed to the shared stepping helpers below.
    enum class Step { Up, Down };
    void DoStep(Step step);
    void SmartStep(Step step);
    void PlainStep(Step step);
    void DateStep(Step step);
    void TimeStep(Step step);
    bool HandleCharacter(QKeyEvent* e);
    void InsertLimited(const QString& s);
    void LayoutButton();
    void PlaceLabel();
    void WriteText(const QString& s, bool keepCaret);

    // Clamping helpers for each kind; they are const and do not modify the edit.
    int CheckValue(int v) const;
    double CheckFloat(double v) const;
    QDateTime CheckDate(const QDateTime& v) const;
    int RawValue() const;
    double RawFloatValue() const;
    QDateTime RawDateValue() const;
    int RawHexValue() const;
    QString TimeFormat() const;
    bool MonthFirst() const;

    // Pointer to the arrow pair.
    TZedSpinButton* FButton;
    // Null until the label is first created.
    QLabel* FLabel = nullptr;
    TLabelPosition FLabelPosition = lpLeftTop;
    int FLabelMargin = 4;
    bool FLabelAlwaysEnabled = false;
    int FMinValue = 0, FMaxValue = 0;
    double FMinFloatValue = 0, FMaxFloatValue = 0;
    QDateTime FMinDateValue, FMaxDateValue;
    // The date, time and hex kinds each have a stored value field; the integer and float kinds
    // have none here.
    QDateTime FDateValue;
    double FTimeValue = 0;
    int FHexValue = 0;
    int FIncrement = 1;
    double FIncrementFloat = 0.1;
    int FIncrementPage = 10;
    double FIncrementFloatPage = 1.0;
    bool FIncrementSmart = false;
    bool FEditorEnabled = true;
    bool FReturnIsTab = false;
    TZedSpinType FSpinType = sptNormal;
    int FPrecision = 0;
    bool FShowSeconds = true;
    int FIncrementHours = 1, FIncrementMinutes = 1;
    bool FSigned = false;
    bool FAutoSelect = true;
    bool FAutoFocus = false;
    int FMaxLength = 0;
    TEditAlign FEditAlign = eaLeft;
    bool FFlat = false;
    bool FSpinFlat = false;
    bool FSpinTransparent = false;
    bool FLabelTransparent = false;
    QFont FLabelFont;
    // The flat line starts black; the other colours start invalid.
    QColor FFlatLineColor = Qt::black;
    QColor FFocusColor;
    QColor FFocusBorderColor;
    QColor FNormalColor;
};
