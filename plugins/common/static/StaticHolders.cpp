// The process-wide codec-module holders and the processor dispatch of a plug-in library, built
// by the C runtime's static initialisation in this order before DllMain runs, and destroyed in
// the reverse order at unload. Linked into each plug-in library as an object.
#include "CodecHolders.h"

CMpeg4CodecModule g_mpeg4CodecModule;
CDivxLibrary g_divxLibrary;
CVPCodecModule g_vpCodecModule;
H264Config g_h264Config;
FFDecConfig g_ffDecConfig;
CCpuDispatch g_cpuDispatch;
