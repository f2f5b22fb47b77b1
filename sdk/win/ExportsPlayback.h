// What the playback exports share with the other exports.
#pragma once

// Sets g_curPlayBack to null and shuts the manager that was current down: its players let the
// session's audio engine go at once and are released and deleted (by the reaper when this runs
// inside one of their callbacks); the manager itself is freed when no export runs on it any
// more. Nothing without one. VELK_VIEW_DisConnect runs it before the session goes.
void DestroyCurrentPlayBack();
