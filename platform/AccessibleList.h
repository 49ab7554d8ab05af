// Drop-down lists named for assistive tools by their caption: Qt names a
// combo box by its current item, so a screen reader would announce
// "Monitor of Built-in Audio" with nothing to say which list that is. A list
// with an accessible name of its own is named by it; its current item stays
// its value.
#pragma once

void InstallAccessibleListNames();
