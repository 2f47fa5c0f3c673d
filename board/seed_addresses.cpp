// Instruction addresses compiled before the first frame, per game version.
// The lists of the three versions are not known here: they are empty, so the
// first compile starts from the exception vectors and the rest of the
// program is compiled frame by frame as it is reached.
#include "board/pgm_board.h"

const std::vector<u32> &seed_addresses(int version)
{
	static const std::vector<u32> lists[3] = {{}, {}, {}};
	static const std::vector<u32> none;
	return version >= 0 && version < 3 ? lists[version] : none;
}
