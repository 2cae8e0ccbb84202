# A plain-text document of some 300 pages: 14,000 lines of about 80
# characters (a page holds some 46 of them).
import random
import sys

random.seed(11)
words = "the view lays out only the pages it shows so a long document opens as fast as a short one".split()
with open(sys.argv[1], "w") as out:
    for number in range(1, 14001):
        line = "%05d " % number + " ".join(random.choice(words) for _ in range(16))
        out.write(line[:80] + "\n")
