# Run inside a virtual machine as `python3 -c <this text>`: prints the machine's persistent guest
# identifier and its hardware UUID as one JSON object. The guest identifier is made on the first
# run and kept in a private file of the guest user; a symbolic link on the way stops the program.
import json
import os
import plistlib
import subprocess
import sys
import uuid

IOREG = "/usr/sbin/ioreg"
PRODUCT_UUID = "/sys/class/dmi/id/product_uuid"


def guest_identifier():
    folder = os.path.join(os.path.expanduser("~"), "Library", "Application Support", "AmbrelExecution")
    if os.path.realpath(folder) != folder:
        sys.exit("Symlinked identity directory")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "instance-id")
    try:
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    except FileExistsError:
        pass
    else:
        with os.fdopen(descriptor, "w") as created:
            created.write(str(uuid.uuid4()).upper())
    if os.path.islink(path):
        sys.exit("Symlinked guest identity")
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    with os.fdopen(descriptor) as stored:
        text = stored.read().strip()
    return str(uuid.UUID(text)).upper()


def hardware_uuid():
    # A guest without ioreg (not macOS) gives the firmware's product UUID instead.
    if not os.path.exists(IOREG):
        with open(PRODUCT_UUID) as product:
            return product.read().strip()
    listing = subprocess.run([IOREG, "-rd1", "-c", "IOPlatformExpertDevice", "-a"], check=True,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE).stdout
    return plistlib.loads(listing)[0]["IOPlatformUUID"]


guest = guest_identifier()
print(json.dumps({"hardwareUUID": hardware_uuid(), "guestID": guest}))
