// Window placement helpers: centring a window on the desktop's work area or
// over another window. Vault layer; calls Qt only.
#pragma once

class QWidget;

void CentreOnDesktop(QWidget* window);
void CentreOver(QWidget* window, const QWidget* over);
