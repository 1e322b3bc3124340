#pragma once
// What the about box tells of the machine.
