#pragma once

#include <QStringList>

class QComboBox;

// The voice position preselected for a list of count voices; -1 for none. Position 2 (the
// third voice) for two or more voices, 1 for one, and a position past the end selects nothing.
int PreselectedVoicePosition(int count);

// Fills a window's voice list: one entry per installed voice, its position as the text and the
// voice's description as the tip, with the preselected position chosen.
void FillVoiceList(QComboBox* list, const QStringList& voices);
