printf "Continue? [y/N] "
read answer
echo "got $answer"
