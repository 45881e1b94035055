// The about window (TAboutForm): a borderless picture of the program with a
// label giving the version, the maker and the maker's web site, and a link
// picture that opens that site. A click on the picture or the label, or Esc,
// closes it. Vault layer; calls the shared pieces and the web sites.
#pragma once

#include <QDialog>

class QLabel;
class QToolButton;

class TAboutForm : public QDialog {
    Q_OBJECT

public:
    static constexpr char kCaption[] = "Ferrobox - Version 1.0 ";

    explicit TAboutForm(QWidget* parent = nullptr);

    // The label's markup: "[B]Version 1.0" followed by the maker and site.
    QString LabelMarkup() const;

signals:
    // The link picture was clicked.
    void MakerSiteRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label = nullptr;
    QToolButton* m_link = nullptr;
};
