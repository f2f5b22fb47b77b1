// What the playback exports share with the other exports.
#pragma once

// Destroys the current playback manager (its players are released and deleted) and sets
// g_curPlayBack to null; nothing without one. VELK_VIEW_DisConnect runs it before the session
// goes, so the players are released while the session's audio engine still exists.
void DestroyCurrentPlayBack();
