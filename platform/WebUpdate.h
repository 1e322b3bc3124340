#pragma once
// The web update checker: update information, version comparison, download.
