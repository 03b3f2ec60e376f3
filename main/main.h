// The program's window and its one instance.
#pragma once

#include "main/tform1.h"

// The main window, set while the program runs.
extern TForm1* Form1;
