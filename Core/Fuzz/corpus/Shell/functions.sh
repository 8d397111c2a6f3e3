deploy() { aws s3 cp "$1" s3://b/; }
function up {
  local region=eu-west-1
  aws s3 ls --region $region
}
deploy a.txt
up | tee log
f() { f; }
f
cat <<END
not a command
END
X=$(date) && echo `whoami` $((1+2)) ${HOME:-/root}
