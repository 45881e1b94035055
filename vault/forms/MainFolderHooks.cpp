// The folder commands the lists call at the folder level. The folder
// management replaces these with the real ones; until then a folder with a
// combination stays closed, since its combination cannot be checked here.
#include "forms/Main.h"

void TMainForm::AddFolder() {}

void TMainForm::DeleteFolder() {}

bool TMainForm::AskFolderCombination() {
    return false;
}
