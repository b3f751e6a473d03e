// What the I2C bus can do, in Linux's I2C_FUNCS terms, for the programs that
// stand in for an I2C adapter (kesp-run's i2c-dev, the Python package).
#include "kespcomm.h"

// Every SMBus transaction has a portable form built of I2C primitives, so a
// board with native commands and one without can do the same.
extern "C" uint32_t KespI2CFunctionality(void) {
    return KESP_I2C_FUNC_I2C | KESP_I2C_FUNC_SMBUS_PEC | KESP_I2C_FUNC_SMBUS_QUICK | KESP_I2C_FUNC_SMBUS_READ_BYTE |
           KESP_I2C_FUNC_SMBUS_WRITE_BYTE | KESP_I2C_FUNC_SMBUS_READ_BYTE_DATA | KESP_I2C_FUNC_SMBUS_WRITE_BYTE_DATA |
           KESP_I2C_FUNC_SMBUS_READ_WORD_DATA | KESP_I2C_FUNC_SMBUS_WRITE_WORD_DATA | KESP_I2C_FUNC_SMBUS_PROC_CALL |
           KESP_I2C_FUNC_SMBUS_BLOCK_PROC_CALL | KESP_I2C_FUNC_SMBUS_READ_BLOCK_DATA |
           KESP_I2C_FUNC_SMBUS_WRITE_BLOCK_DATA | KESP_I2C_FUNC_SMBUS_READ_I2C_BLOCK |
           KESP_I2C_FUNC_SMBUS_WRITE_I2C_BLOCK;
}
