// Works on the window's frame size where the platform knows it, so that the
// visible window, not only its client area, is centred.
#include "shared/FormPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void CentreOnDesktop(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameGeometry().size().expandedTo(window->size());
    window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void CentreOver(QWidget* window, const QWidget* over) {
    if (!over) {
        CentreOnDesktop(window);
        return;
    }
    const QRect target = over->frameGeometry();
    window->move(target.center() - QPoint(window->width() / 2, window->height() / 2));
}
