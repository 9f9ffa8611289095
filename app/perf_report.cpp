#include "app/perf_report.h"

void WritePerfReport() {}
